// The module's entry: what runs when a process loads and unloads the module, and when the
// loader reports a thread starting or ending. The host framework the module announces itself
// to is reached only through ModuleHost, so the entry itself knows nothing about any particular
// framework; the real module hands it DefaultModuleHost().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vizir {

// The module instance the loader passes to the entry (the module handle on Windows).
using ModuleInstance = void*;

// Reason codes the loader passes to the entry; the values are the platform's.
inline constexpr std::uint32_t ProcessDetach = 0;
inline constexpr std::uint32_t ProcessAttach = 1;
inline constexpr std::uint32_t ThreadAttach = 2;
inline constexpr std::uint32_t ThreadDetach = 3;

// The host framework's per-module state. The entry touches exactly these four fields: at
// attach the class list is parked in its init slot and the factory list in its own, so the
// framework can pick both up once the module has been initialised.
struct ModuleState {
    void* classListHead = nullptr;
    void* classInitSlot = nullptr;
    void* factoryListHead = nullptr;
    void* factoryInitSlot = nullptr;
};

// The framework's record of this extension module. Its layout belongs to the framework: the
// module keeps one, zeroed at load, hands it to the framework at attach and detach and never
// looks inside.
struct ExtensionModuleRecord {
    bool initialized;
    ModuleInstance instance;
    void* classes;
    void* factories;
};

// Size of the framework's dynamic-link-library record object that attach allocates.
inline constexpr std::size_t DllRecordObjectSize = 64;

// The five operations of the host framework that the entry uses.
class ModuleHost {
  public:
    // The current module state record.
    virtual ModuleState& GetModuleState() = 0;
    // Fills the extension-module record; nonzero on success, zero refuses the load.
    virtual int InitializeExtensionModule(ExtensionModuleRecord& record,
                                          ModuleInstance instance) = 0;
    // Memory for the record object; the framework owns it from then on.
    virtual void* Allocate(std::size_t size) = 0;
    // Constructs the dynamic-link-library record object in `object` from `record`.
    virtual void ConstructDllRecord(void* object, ExtensionModuleRecord& record,
                                    bool systemModule) = 0;
    // Withdraws the module from the framework.
    virtual void TerminateExtensionModule(ExtensionModuleRecord& record, bool all) = 0;

  protected:
    ~ModuleHost() = default;
};

// The host the real module uses: it announces nothing to anyone and every operation succeeds.
// Its module state starts with empty lists, initialise marks the record and reports success,
// allocate hands out one static 64-byte block (nothing is taken from the heap), construct
// records which extension module the object belongs to, and terminate clears the record's mark.
ModuleHost& DefaultModuleHost();

// The start-up code's tables: static initialisers run at process attach after the pre-hook,
// functions registered to run at exit (in registration order; run last first) and static
// terminators run at process detach after the module routine. The real module's are empty.
struct StartupTables {
    std::span<void (*const)()> initializers;
    std::span<void (*const)()> exitFunctions;
    std::span<void (*const)()> terminators;
};

// The entry for a given extension-module record and start-up tables. Returns nonzero on
// success: 0 only when process attach finds the framework refusing to initialise the module.
int ModuleEntry(ModuleHost& host, ExtensionModuleRecord& record, const StartupTables& tables,
                ModuleInstance instance, std::uint32_t reason, void* reserved);

// The entry of the module itself: its one static extension-module record and empty tables.
int ModuleEntry(ModuleHost& host, ModuleInstance instance, std::uint32_t reason, void* reserved);

// The module's own extension-module record (for inspection; the module never changes it).
const ExtensionModuleRecord& ModuleExtensionRecord();

}  // namespace vizir
