// The Windows loader's entry into the module: every notification goes to the module entry
// with the default host.
#include <windows.h>

#include "highlight/module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return vizir::ModuleEntry(vizir::DefaultModuleHost(), instance,
                              static_cast<std::uint32_t>(reason), reserved);
}
