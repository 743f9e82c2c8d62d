# Turns a STRINGTABLE fragment into C++ (see StringTable.cmake). Run with -DTABLE= -DOUT=.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${TABLE}" lines ENCODING UTF-8)
set(entries "")
set(ids "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([0-9]+)[ \t]*,?[ \t]*\"(.*)\"[ \t]*$")
    set(id "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    if(id IN_LIST ids)
      message(FATAL_ERROR "${TABLE}: string ${id} is defined twice")
    endif()
    list(APPEND ids "${id}")
    # A resource script doubles a quote inside a string; C++ escapes it.
    string(REPLACE "\"\"" "\\\"" text "${text}")
    string(APPEND entries "    {${id}u, u\"${text}\", sizeof(u\"${text}\") / sizeof(char16_t) - 1},\n")
  elseif(line MATCHES "^[ \t]*[0-9]")
    message(FATAL_ERROR "${TABLE}: cannot read string table line: ${line}")
  endif()
endforeach()
list(LENGTH ids count)
# Entries must be sorted by id for the loader's lookup.
set(sorted "${ids}")
list(SORT sorted COMPARE NATURAL)
if(NOT sorted STREQUAL ids)
  message(FATAL_ERROR "${TABLE}: string ids must be in rising order")
endif()
file(WRITE "${OUT}.tmp"
"// Generated from ${TABLE}; do not edit.\n"
"#include \"platform/posix/core/module_glue.h\"\n\n"
"namespace {\n"
"const PlatformStringResource kEntries[] = {\n${entries}};\n"
"}  // namespace\n\n"
"extern \"C\" __attribute__((visibility(\"hidden\"))) const PlatformStringTable g_halcyraModuleStrings = {kEntries, ${count}u};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
