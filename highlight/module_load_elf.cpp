// Load and unload of the shared module on ELF systems: the dynamic loader runs the constructor
// when a process maps the module and the destructor when it unmaps it, so they stand in for the
// loader's process attach and detach notifications. There is no per-thread notification here.
#include "highlight/module_entry.h"

// The toolchain's identity of this shared object; its name is the toolchain's.
extern "C" void* __dso_handle;  // NOLINT(bugprone-reserved-identifier)

namespace {

// An ELF constructor cannot refuse the load, so the attach result is not looked at; the default
// host never refuses.
__attribute__((constructor)) void ModuleLoaded() {
    vizir::ModuleEntry(vizir::DefaultModuleHost(), &__dso_handle, vizir::ProcessAttach, nullptr);
}

__attribute__((destructor)) void ModuleUnloaded() {
    vizir::ModuleEntry(vizir::DefaultModuleHost(), &__dso_handle, vizir::ProcessDetach, nullptr);
}

}  // namespace
