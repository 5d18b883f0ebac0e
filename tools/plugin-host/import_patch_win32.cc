#include <cstring>
#include <initializer_list>

#include "tools/plugin-host/import_patch.h"

namespace import_patch {
namespace {

// What CancelIoEx and CancelIo answer when no pending operation of the
// handle is found: nothing is cancelled.
BOOL WINAPI CancelIoExNotFound(HANDLE, LPOVERLAPPED) {
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

BOOL WINAPI CancelIoNotFound(HANDLE) {
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

// The stand-in for an imported function, by its name; null for any other.
void* StandInByName(const char* name) {
  if (strcmp(name, "CancelIoEx") == 0) return reinterpret_cast<void*>(CancelIoExNotFound);
  if (strcmp(name, "CancelIo") == 0) return reinterpret_cast<void*>(CancelIoNotFound);
  return nullptr;
}

// The stand-in for an entry already bound to the system's own function, for
// a table without names (imported by ordinal, or a name table dropped).
void* StandInByAddress(void* bound) {
  for (const char* module : {"kernel32.dll", "kernelbase.dll"}) {
    HMODULE system = GetModuleHandleA(module);
    if (system == nullptr) continue;
    for (const char* name : {"CancelIoEx", "CancelIo"}) {
      FARPROC function = GetProcAddress(system, name);
      if (function != nullptr && reinterpret_cast<void*>(function) == bound) {
        return StandInByName(name);
      }
    }
  }
  return nullptr;
}

bool Write(IMAGE_THUNK_DATA* entry, void* standIn) {
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return false;
  entry->u1.Function = reinterpret_cast<ULONG_PTR>(standIn);
  DWORD ignored = 0;
  VirtualProtect(entry, sizeof *entry, old, &ignored);
  return true;
}

}  // namespace

namespace {

// Points each import entry of library for which standIn(name, bound) gives a
// function at that function.
int PatchEntries(os::LibraryHandle library, void* (*standIn)(const char* name, void* bound)) {
  BYTE* base = reinterpret_cast<BYTE*>(library);
  if (base == nullptr) return 0;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;
  int patched = 0;
  for (auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
           base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    auto bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    const IMAGE_THUNK_DATA* names =
        import->OriginalFirstThunk != 0
            ? reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk)
            : nullptr;
    for (size_t i = 0; bound[i].u1.Function != 0; ++i) {
      const char* name = nullptr;
      if (names != nullptr && !IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
        auto byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
        name = reinterpret_cast<const char*>(byName->Name);
      }
      void* function = standIn(name, reinterpret_cast<void*>(bound[i].u1.Function));
      if (function != nullptr && Write(&bound[i], function)) ++patched;
    }
  }
  return patched;
}

void* (*byName)(const char*) = nullptr;  // Patch's, on the main thread

}  // namespace

int MakeCancelsFail(os::LibraryHandle library) {
  return PatchEntries(library, [](const char* name, void* bound) {
    return name != nullptr ? StandInByName(name) : StandInByAddress(bound);
  });
}

int Patch(os::LibraryHandle library, void* (*standIn)(const char* name)) {
  byName = standIn;
  return PatchEntries(library, [](const char* name, void*) {
    return name != nullptr ? byName(name) : nullptr;
  });
}

}  // namespace import_patch
