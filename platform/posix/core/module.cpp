// Modules: LoadLibraryW, GetProcAddress and FreeLibrary over the dynamic loader, the
// registration of modules that carry the entry glue (module_glue.h), and their string
// tables for LoadStringW.
//
// A module is one handle-table record, found by its load base, whether it registered itself
// from its glue constructor (during dlopen, or at program start) or was loaded by
// LoadLibraryW without glue. All LoadLibraryW references to a module share one dlopen
// reference, dropped when the last of them is freed; the unload then runs the glue's
// destructor, which calls DllMain with DLL_PROCESS_DETACH and unregisters the module.
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/core/module_glue.h"
#include "platform/posix/core/path.h"

namespace hcy {
namespace {

struct ModuleRecord : HandleObject {
  ModuleRecord() : HandleObject(HandleKind::Module) {}
  const void* base = nullptr;
  std::string hostPath;
  bool isMainProgram = false;
  // Guarded by Registry::lock.
  const PlatformStringTable* strings = nullptr;
  void* loadHandle = nullptr;  // the dlopen reference of all LoadLibraryW references
  unsigned loadCount = 0;      // LoadLibraryW references not yet freed
  bool hasGlue = false;
  bool initFailed = false;
  bool threadCallsDisabled = false;
};

struct Registry {
  // Guards the records' fields and byBase; never held across dlopen or dlclose, because
  // the glue of a module being loaded registers from inside dlopen.
  std::mutex lock;
  std::unordered_map<const void*, HMODULE> byBase;
  HMODULE mainProgram = nullptr;
  // Serialises LoadLibraryW and FreeLibrary, across dlopen and dlclose; recursive so a
  // DllMain may load or free a library.
  std::recursive_mutex loaderLock;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();  // never destroyed: modules unload at exit
  return *registry;
}

const void* LoadBaseOfAddress(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The lowest mapped address of an object, found through its dynamic section, which lies
// inside the object (its link map's load bias differs from the base for non-PIE programs).
const void* LoadBaseOfHandle(void* handle) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return LoadBaseOfAddress(map->l_ld);
}

const void* MainProgramBase() {
  static const void* base = [] {
    void* self = dlopen(nullptr, RTLD_NOW);
    const void* found = self ? LoadBaseOfHandle(self) : nullptr;
    if (self) dlclose(self);
    return found;
  }();
  return base;
}

std::shared_ptr<ModuleRecord> Find(HMODULE module) { return HandleGetAs<ModuleRecord>(module, HandleKind::Module); }

// Callers hold registry.lock.
std::shared_ptr<ModuleRecord> FindByBaseLocked(Registry& registry, const void* base, HMODULE* handle) {
  auto it = registry.byBase.find(base);
  if (it == registry.byBase.end()) return nullptr;
  *handle = it->second;
  return Find(it->second);
}

HMODULE RegisterLocked(Registry& registry, std::shared_ptr<ModuleRecord> record) {
  const void* base = record->base;
  bool isMain = record->isMainProgram;
  HMODULE handle = static_cast<HMODULE>(HandleInsert(std::move(record)));
  if (!handle) return nullptr;
  registry.byBase[base] = handle;
  if (isMain) registry.mainProgram = handle;
  return handle;
}

void UnregisterLocked(Registry& registry, HMODULE handle) {
  auto record = std::static_pointer_cast<ModuleRecord>(HandleRemove(handle, HandleKind::Module));
  if (!record) return;
  auto it = registry.byBase.find(record->base);
  if (it != registry.byBase.end() && it->second == handle) registry.byBase.erase(it);
  if (registry.mainProgram == handle) registry.mainProgram = nullptr;
}

std::string HostPathOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  return info.dli_fname;
}

// The Win32 error for a dlopen failure of a file that exists.
DWORD LoadError(const char* message) {
  if (!message) return ERROR_BAD_EXE_FORMAT;
  if (strstr(message, "cannot open shared object file")) return ERROR_MOD_NOT_FOUND;  // a dependency
  if (strstr(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;  // an import
  return ERROR_BAD_EXE_FORMAT;
}

// A bare name is looked up in the system folder; a name whose last component has no dot
// gets the default extension (a trailing dot means "no extension" and is dropped later).
std::u16string LibraryPath(std::u16string name) {
  size_t lastSeparator = name.find_last_of(u"\\/");
  if (lastSeparator == std::u16string::npos && name.find(u':') == std::u16string::npos) {
    name = u"C:\\Windows\\System32\\" + name;
    lastSeparator = name.find_last_of(u'\\');
  }
  if (name.find(u'.', lastSeparator == std::u16string::npos ? 0 : lastSeparator) == std::u16string::npos) name += u".dll";
  return name;
}

const PlatformStringResource* FindString(const PlatformStringTable* table, UINT id) {
  size_t low = 0, high = table->count;
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (table->entries[mid].id == id) return &table->entries[mid];
    if (table->entries[mid].id < id) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

void* Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace
}  // namespace hcy

using hcy::GetRegistry;
using hcy::ModuleRecord;
using hcy::Registry;

extern "C" HMODULE PlatformModuleAttach(const void* addressInModule, const PlatformStringTable* strings) {
  const void* base = hcy::LoadBaseOfAddress(addressInModule);
  if (!base) return nullptr;
  bool isMain = base == hcy::MainProgramBase();
  std::string hostPath = hcy::HostPathOf(addressInModule);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  HMODULE handle = nullptr;
  auto record = hcy::FindByBaseLocked(registry, base, &handle);
  if (!record) {
    record = std::make_shared<ModuleRecord>();
    record->base = base;
    record->hostPath = std::move(hostPath);
    record->isMainProgram = isMain;
    handle = hcy::RegisterLocked(registry, record);
    if (!handle) return nullptr;
  }
  record->hasGlue = true;
  if (strings) record->strings = strings;
  return handle;
}

extern "C" void PlatformModuleInitFailed(HMODULE module) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (auto record = hcy::Find(module)) record->initFailed = true;
}

extern "C" void PlatformModuleDetach(HMODULE module) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  hcy::UnregisterLocked(registry, module);
}

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) return static_cast<HMODULE>(hcy::Fail(ERROR_INVALID_PARAMETER));
  if (!*fileName) return static_cast<HMODULE>(hcy::Fail(ERROR_MOD_NOT_FOUND));
  std::string hostPath;
  DWORD error = hcy::MapWindowsPath(hcy::LibraryPath(fileName).c_str(), &hostPath);
  if (error != ERROR_SUCCESS) return static_cast<HMODULE>(hcy::Fail(error == ERROR_INVALID_NAME ? error : ERROR_MOD_NOT_FOUND));
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) return static_cast<HMODULE>(hcy::Fail(ERROR_MOD_NOT_FOUND));
  if (S_ISDIR(info.st_mode)) return static_cast<HMODULE>(hcy::Fail(ERROR_ACCESS_DENIED));

  Registry& registry = GetRegistry();
  std::lock_guard<std::recursive_mutex> loader(registry.loaderLock);
  dlerror();
  void* loaded = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded) return static_cast<HMODULE>(hcy::Fail(hcy::LoadError(dlerror())));
  const void* base = hcy::LoadBaseOfHandle(loaded);

  HMODULE handle = nullptr;
  bool refused = false;
  bool shareReference = false;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    auto record = hcy::FindByBaseLocked(registry, base, &handle);
    if (record && record->initFailed) {
      refused = true;
    } else {
      if (!record) {
        record = std::make_shared<ModuleRecord>();
        record->base = base;
        record->hostPath = hostPath;
        handle = hcy::RegisterLocked(registry, record);
      }
      if (handle) {
        ++record->loadCount;
        if (record->loadHandle) {
          shareReference = true;
        } else {
          record->loadHandle = loaded;
        }
      }
    }
  }
  if (refused) {
    dlclose(loaded);  // runs DllMain with DLL_PROCESS_DETACH
    return static_cast<HMODULE>(hcy::Fail(ERROR_DLL_INIT_FAILED));
  }
  if (!handle) {
    dlclose(loaded);
    return static_cast<HMODULE>(hcy::Fail(ERROR_NOT_ENOUGH_MEMORY));
  }
  if (shareReference) dlclose(loaded);  // the record's own reference keeps it loaded
  return handle;
}

// A module the process did not load through LoadLibraryW (the program, a library it links)
// stays loaded; freeing it succeeds and changes nothing.
extern "C" BOOL WINAPI FreeLibrary(HMODULE module) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::recursive_mutex> loader(registry.loaderLock);
  auto record = hcy::Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  void* unload = nullptr;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (record->loadCount == 0) return TRUE;
    if (--record->loadCount == 0) {
      unload = record->loadHandle;
      record->loadHandle = nullptr;
      // Without glue nobody unregisters the module when it unloads.
      if (!record->hasGlue) hcy::UnregisterLocked(registry, module);
    }
  }
  if (unload) dlclose(unload);
  return TRUE;
}

// Only the module's own exports are found, not those of the libraries it links. A null
// module is the main program.
extern "C" FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  Registry& registry = GetRegistry();
  std::shared_ptr<ModuleRecord> record;
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    record = hcy::Find(module ? module : registry.mainProgram);
    if (record) handle = record->loadHandle;
  }
  if (!record && module) return reinterpret_cast<FARPROC>(hcy::Fail(ERROR_INVALID_HANDLE));
  // Ordinals (values below 0x10000) are not supported: no module here exports by ordinal.
  if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    return reinterpret_cast<FARPROC>(hcy::Fail(ERROR_PROC_NOT_FOUND));
  }
  const void* base = record ? record->base : hcy::MainProgramBase();
  bool temporary = false;
  if (!handle) {
    bool isMain = !record || record->isMainProgram;
    handle = isMain ? dlopen(nullptr, RTLD_NOW) : dlopen(record->hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    temporary = handle != nullptr;
  }
  void* symbol = handle ? dlsym(handle, procName) : nullptr;
  if (symbol && hcy::LoadBaseOfAddress(symbol) != base) symbol = nullptr;
  if (temporary) dlclose(handle);
  if (!symbol) return reinterpret_cast<FARPROC>(hcy::Fail(ERROR_PROC_NOT_FOUND));
  return reinterpret_cast<FARPROC>(symbol);
}

// The layer sends no thread notifications; the flag is kept so the call means what it says.
extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto record = hcy::Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  record->threadCallsDisabled = true;
  return TRUE;
}

extern "C" int WINAPI LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const PlatformStringTable* strings;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto record = hcy::Find(module ? module : registry.mainProgram);
    if (!record) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return 0;
    }
    strings = record->strings;
  }
  // An empty text cannot be told from a missing one in a resource string table.
  const PlatformStringResource* entry = strings ? hcy::FindString(strings, id) : nullptr;
  if (!entry || entry->length == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (bufferMax == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = entry->text;
    return static_cast<int>(entry->length);
  }
  UINT count = entry->length < static_cast<UINT>(bufferMax - 1) ? entry->length : static_cast<UINT>(bufferMax - 1);
  memcpy(buffer, entry->text, count * sizeof(WCHAR));
  buffer[count] = 0;
  return static_cast<int>(count);
}
