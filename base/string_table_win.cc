// The driver's string table from the module's STRINGTABLE resource, read with the kernel's
// resource functions alone: the application object reads it while the DLL is being loaded,
// where User32 (LoadString) must not be called.
#include <windows.h>

#include "base/module_win.h"
#include "base/string_table.h"

namespace qvpa {

std::u16string LoadModuleString(int32_t aId) {
  if (aId < 0 || aId > 0xFFFF) return {};
  // Strings are stored in blocks of 16: block id / 16 + 1, each string its length followed
  // by that many UTF-16 units.
  const HMODULE module = platform::CurrentModule();
  const auto id = static_cast<unsigned>(aId);
  HRSRC block = FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
  if (block == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, block);
  const auto* units = loaded != nullptr ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  if (units == nullptr) return {};
  const WCHAR* const end = units + SizeofResource(module, block) / sizeof(WCHAR);
  for (unsigned skip = id % 16; skip > 0 && units < end; --skip) units += 1 + *units;
  if (units >= end || *units == 0 || units + 1 + *units > end) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units + 1), *units);
}

}  // namespace qvpa
