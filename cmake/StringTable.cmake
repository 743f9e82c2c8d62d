# halcyra_string_table(<target> <table.rc>)
#
# The string table of a module lives in one resource-script fragment (a STRINGTABLE block of
# `id, "text"` lines) that a Windows resource script includes as it stands. On Linux the
# lines are turned into a source file that the module links, and the layer's module loader
# answers LoadStringW from it.
function(halcyra_string_table target table)
  get_filename_component(table_path "${table}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table_path} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    DEPENDS "${table_path}" ${PROJECT_SOURCE_DIR}/cmake/GenerateStringTable.cmake
    COMMENT "String table of ${target}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
