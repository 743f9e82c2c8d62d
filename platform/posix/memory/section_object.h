// A section handle: the section's file (named) or memory (unnamed) and the rights granted
// through the handle.
#pragma once

#include <memory>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/memory/section_file.h"

namespace hcy {

struct SectionObject final : HandleObject {
  SectionObject() : HandleObject(HandleKind::Section) {}
  ~SectionObject() override { NamedObjectFileRelease(&file); }

  // Ends this handle's hold on the section's name. Views already made stay valid.
  DWORD Close() override {
    NamedObjectFileRelease(&file);
    return ERROR_SUCCESS;
  }

  SectionFileHold file;
  DWORD access = 0;  // granted rights, generic rights mapped
};

}  // namespace hcy
