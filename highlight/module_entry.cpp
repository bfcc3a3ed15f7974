#include "highlight/module_entry.h"

#include <new>

namespace vizir {

namespace {

// Zeroed at load; filled by the framework at attach and handed back to it at detach.
ExtensionModuleRecord moduleRecord{};

void RunInOrder(std::span<void (*const)()> routines) {
    for (auto routine : routines) routine();
}

void RunLastFirst(std::span<void (*const)()> routines) {
    for (auto it = routines.rbegin(); it != routines.rend(); ++it) (*it)();
}

// Before anything else of the module runs, the class list is parked in its init slot and the
// factory list in its own, leaving both heads empty for the framework to fill.
void AttachPreHook(ModuleHost& host) {
    ModuleState& state = host.GetModuleState();
    state.classInitSlot = state.classListHead;
    state.classListHead = nullptr;
    state.factoryInitSlot = state.factoryListHead;
    state.factoryListHead = nullptr;
}

// The module's own reaction to each notification.
int ModuleRoutine(ModuleHost& host, ExtensionModuleRecord& record, ModuleInstance instance,
                  std::uint32_t reason) {
    switch (reason) {
        case ProcessAttach: {
            if (host.InitializeExtensionModule(record, instance) == 0) return 0;
            // The record object joins the framework's chain; the framework owns it from now on.
            void* object = host.Allocate(DllRecordObjectSize);
            host.ConstructDllRecord(object, record, false);
            return 1;
        }
        case ProcessDetach:
            host.TerminateExtensionModule(record, false);
            return 1;
        default:
            return 1;
    }
}

// What the framework builds in the 64-byte block: which module it describes.
struct DefaultDllRecord {
    ExtensionModuleRecord* module;
    bool systemModule;
};

class SilentHost final : public ModuleHost {
  public:
    ModuleState& GetModuleState() override { return state_; }

    int InitializeExtensionModule(ExtensionModuleRecord& record, ModuleInstance instance) override {
        record.initialized = true;
        record.instance = instance;
        record.classes = state_.classInitSlot;
        record.factories = state_.factoryInitSlot;
        return 1;
    }

    void* Allocate(std::size_t size) override {
        return size <= sizeof(block_) ? static_cast<void*>(block_) : nullptr;
    }

    void ConstructDllRecord(void* object, ExtensionModuleRecord& record,
                            bool systemModule) override {
        if (object != nullptr) ::new (object) DefaultDllRecord{&record, systemModule};
    }

    void TerminateExtensionModule(ExtensionModuleRecord& record, bool) override {
        record.initialized = false;
    }

  private:
    static_assert(sizeof(DefaultDllRecord) <= DllRecordObjectSize);
    ModuleState state_{};
    alignas(std::max_align_t) unsigned char block_[DllRecordObjectSize]{};
};

}  // namespace

ModuleHost& DefaultModuleHost() {
    static SilentHost host;
    return host;
}

int ModuleEntry(ModuleHost& host, ExtensionModuleRecord& record, const StartupTables& tables,
                ModuleInstance instance, std::uint32_t reason, void* /*reserved*/) {
    switch (reason) {
        case ProcessAttach:
            AttachPreHook(host);
            RunInOrder(tables.initializers);
            return ModuleRoutine(host, record, instance, reason);
        case ProcessDetach: {
            const int result = ModuleRoutine(host, record, instance, reason);
            RunLastFirst(tables.exitFunctions);
            RunInOrder(tables.terminators);
            // The pre-hook has nothing to undo at detach.
            return result;
        }
        default:
            return ModuleRoutine(host, record, instance, reason);
    }
}

int ModuleEntry(ModuleHost& host, ModuleInstance instance, std::uint32_t reason, void* reserved) {
    static constexpr StartupTables noTables{};
    return ModuleEntry(host, moduleRecord, noTables, instance, reason, reserved);
}

const ExtensionModuleRecord& ModuleExtensionRecord() {
    return moduleRecord;
}

}  // namespace vizir
