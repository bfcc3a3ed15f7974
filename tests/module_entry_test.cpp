// The module entry driven by a recording host: which framework operations each notification
// performs, with which arguments, in which order, and what the entry returns.
#include "highlight/module_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vizir {
namespace {

// One log shared by the fake host and the start-up routines, so that their relative order
// is visible.
std::vector<std::string>* currentLog = nullptr;

// Events are dropped when no fixture has set `currentLog`, so the start-up routines can be called
// outside a `ModuleEntryTest` without touching a log that no longer exists.
void Note(const std::string& event) {
    if (currentLog != nullptr) currentLog->push_back(event);
}

// Each override first logs its call, then keeps its arguments in public fields for the test to
// inspect. The host holds the log by reference, so the log must outlive it, and host events mix
// with those of `Note` only when both use the same vector.
class RecordingHost final : public ModuleHost {
  public:
    explicit RecordingHost(std::vector<std::string>& log, int initializeResult = 1)
        : log_(log), initializeResult_(initializeResult) {}

    // Returns the field itself and not a copy, so what the entry writes to the slots can be seen
    // in `state` afterwards.
    ModuleState& GetModuleState() override {
        log_.push_back("get module state");
        return state;
    }

    int InitializeExtensionModule(ExtensionModuleRecord& record, ModuleInstance instance) override {
        log_.push_back("initialise");
        initializedRecord = &record;
        initializedInstance = instance;
        // What a framework would find at this point: the pre-hook has already run.
        slotsAtInitialize = state;
        return initializeResult_;
    }

    // Every call gives out the same block whatever size is asked for; the size is only logged. The
    // block has `DllRecordObjectSize` bytes, the size that the expected logs show as 64.
    void* Allocate(std::size_t size) override {
        log_.push_back("allocate " + std::to_string(size));
        return block;
    }

    // Nothing is built in the block. Keeping the address is enough to show that the allocated
    // memory was passed on.
    void ConstructDllRecord(void* object, ExtensionModuleRecord& record,
                            bool systemModule) override {
        log_.push_back(std::string("construct ") + (systemModule ? "system" : "non-system"));
        constructedObject = object;
        constructedRecord = &record;
    }

    void TerminateExtensionModule(ExtensionModuleRecord& record, bool all) override {
        log_.push_back(std::string("terminate ") + (all ? "all" : "this"));
        terminatedRecord = &record;
    }

    ModuleState state{};
    // A copy taken during `InitializeExtensionModule`. Since `state` may still change afterwards,
    // only this copy can prove that the slots were set before the call and not after it.
    ModuleState slotsAtInitialize{};
    ExtensionModuleRecord* initializedRecord = nullptr;
    ModuleInstance initializedInstance = nullptr;
    void* constructedObject = nullptr;
    ExtensionModuleRecord* constructedRecord = nullptr;
    ExtensionModuleRecord* terminatedRecord = nullptr;
    alignas(std::max_align_t) unsigned char block[DllRecordObjectSize]{};

  private:
    std::vector<std::string>& log_;
    int initializeResult_;
};

// Start-up tables whose routines note themselves in the shared log.
constexpr void (*initializers[])() = {[] { Note("static initialiser 1"); },
                                      [] { Note("static initialiser 2"); }};
// Listed in order of registration, while the expected logs run them backwards, the 2nd before the
// 1st. The terminators below run forwards, so the two tables can't be exchanged unnoticed.
constexpr void (*exitFunctions[])() = {[] { Note("exit function registered 1st"); },
                                       [] { Note("exit function registered 2nd"); }};
constexpr void (*terminators[])() = {[] { Note("static terminator 1"); },
                                     [] { Note("static terminator 2"); }};
// Lambdas without captures become plain function pointers and so can't hold a fixture's log. They
// reach it through `currentLog` instead.
const StartupTables recordingTables{initializers, exitFunctions, terminators};

class ModuleEntryTest : public ::testing::Test {
  protected:
    // GoogleTest creates a new fixture for each test, so `log` starts empty. The pointer is
    // cleared again in `TearDown`, because the vector it points to is destroyed with the fixture.
    void SetUp() override { currentLog = &log; }
    void TearDown() override { currentLog = nullptr; }

    std::vector<std::string> log;
    ExtensionModuleRecord record{};
    // Only the address matters: it serves as a unique, non-null instance handle that the tests can
    // recognise when it comes back.
    int instanceTag = 0;
    ModuleInstance instance = &instanceTag;
};

struct EntryCase {
    const char* name;
    std::uint32_t reason;
    // What the host will answer when asked to initialise. It has no effect on notifications other
    // than process attach, which the second detach case shows by pairing 0 with a result of 1.
    int initializeResult;
    int expectedResult;
    std::vector<std::string> expectedLog;
};

const std::vector<EntryCase>& EntryCases() {
    // The entry returns 1 or 0 and doesn't pass on the host's own value: -7 counts as acceptance
    // and still gives 1. A refusal ends the attach before anything is allocated, so its log stops
    // at "initialise". Thread notifications and the unknown number 7 do nothing and return 1.
    static const std::vector<EntryCase> cases = {
        {"process attach, framework accepts",
         ProcessAttach,
         1,
         1,
         {"get module state", "static initialiser 1", "static initialiser 2", "initialise",
          "allocate 64", "construct non-system"}},
        {"process attach, framework accepts with any nonzero",
         ProcessAttach,
         -7,
         1,
         {"get module state", "static initialiser 1", "static initialiser 2", "initialise",
          "allocate 64", "construct non-system"}},
        {"process attach, framework refuses",
         ProcessAttach,
         0,
         0,
         {"get module state", "static initialiser 1", "static initialiser 2", "initialise"}},
        {"process detach",
         ProcessDetach,
         1,
         1,
         {"terminate this", "exit function registered 2nd", "exit function registered 1st",
          "static terminator 1", "static terminator 2"}},
        {"process detach after a refused attach",
         ProcessDetach,
         0,
         1,
         {"terminate this", "exit function registered 2nd", "exit function registered 1st",
          "static terminator 1", "static terminator 2"}},
        {"thread attach", ThreadAttach, 1, 1, {}},
        {"thread detach", ThreadDetach, 1, 1, {}},
        {"unknown notification", 7, 1, 1, {}},
    };
    return cases;
}

TEST_F(ModuleEntryTest, EachNotificationPerformsItsStepsInOrderAndReturnsItsResult) {
    for (const EntryCase& c : EntryCases()) {
        SCOPED_TRACE(c.name);
        // The fixture's log lasts for the whole test, so it must be emptied before each case;
        // otherwise the comparison would include the steps of earlier cases.
        log.clear();
        RecordingHost host(log, c.initializeResult);
        EXPECT_EQ(ModuleEntry(host, record, recordingTables, instance, c.reason, nullptr),
                  c.expectedResult);
        // Comparing the whole list catches an additional, absent or misplaced step alike.
        EXPECT_EQ(log, c.expectedLog);
    }
}

TEST_F(ModuleEntryTest, AttachParksBothListsInTheirInitSlotsBeforeInitialising) {
    int classes = 0, factories = 0, staleClassSlot = 0, staleFactorySlot = 0;
    // Run with both answers, because the lists are moved before the framework is asked: a refusal
    // doesn't move them back.
    for (const int initializeResult : {1, 0}) {
        SCOPED_TRACE(initializeResult);
        RecordingHost host(log, initializeResult);
        // All four slots start with different addresses. After the attach each head is null and
        // its old value sits in the init slot beside it, so the stale init values must be
        // overwritten, and mixing up classes and factories would show.
        host.state = {&classes, &staleClassSlot, &factories, &staleFactorySlot};
        ModuleEntry(host, record, recordingTables, instance, ProcessAttach, nullptr);

        const ModuleState expected{nullptr, &classes, nullptr, &factories};
        // The same expectation is applied to the copy taken while initialising and to the state
        // after the entry returned, so the later steps of the attach must leave the slots alone.
        for (const ModuleState* state : {&host.slotsAtInitialize, &host.state}) {
            EXPECT_EQ(state->classListHead, expected.classListHead);
            EXPECT_EQ(state->classInitSlot, expected.classInitSlot);
            EXPECT_EQ(state->factoryListHead, expected.factoryListHead);
            EXPECT_EQ(state->factoryInitSlot, expected.factoryInitSlot);
        }
    }
}

TEST_F(ModuleEntryTest, AttachAndDetachHandTheFrameworkTheSameRecord) {
    RecordingHost host(log);
    ASSERT_EQ(ModuleEntry(host, record, recordingTables, instance, ProcessAttach, nullptr), 1);
    EXPECT_EQ(host.initializedRecord, &record);
    EXPECT_EQ(host.initializedInstance, instance);
    EXPECT_EQ(host.constructedObject, static_cast<void*>(host.block));
    EXPECT_EQ(host.constructedRecord, &record);

    ASSERT_EQ(ModuleEntry(host, record, recordingTables, instance, ProcessDetach, nullptr), 1);
    EXPECT_EQ(host.terminatedRecord, &record);
}

TEST_F(ModuleEntryTest, DetachAndThreadNotificationsLeaveTheModuleStateAlone) {
    int classes = 0, factories = 0;
    for (const std::uint32_t reason : {ProcessDetach, ThreadAttach, ThreadDetach}) {
        SCOPED_TRACE(reason);
        RecordingHost host(log);
        // The heads are set and the init slots are empty, so parking the lists by mistake would
        // change all four values.
        host.state = {&classes, nullptr, &factories, nullptr};
        ModuleEntry(host, record, recordingTables, instance, reason, nullptr);
        EXPECT_EQ(host.state.classListHead, &classes);
        EXPECT_EQ(host.state.classInitSlot, nullptr);
        EXPECT_EQ(host.state.factoryListHead, &factories);
        EXPECT_EQ(host.state.factoryInitSlot, nullptr);
    }
}

TEST_F(ModuleEntryTest, TheModuleUsesOneStaticRecordAndNoStartupRoutines) {
    RecordingHost host(log);
    // This overload takes neither a record nor tables. The log below therefore holds host events
    // only, and the three addresses must equal that of `ModuleExtensionRecord()`, which has to
    // return the same object on each call.
    ASSERT_EQ(ModuleEntry(host, instance, ProcessAttach, nullptr), 1);
    ASSERT_EQ(ModuleEntry(host, instance, ThreadAttach, nullptr), 1);
    ASSERT_EQ(ModuleEntry(host, instance, ThreadDetach, nullptr), 1);
    ASSERT_EQ(ModuleEntry(host, instance, ProcessDetach, nullptr), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"get module state", "initialise", "allocate 64",
                                             "construct non-system", "terminate this"}));
    EXPECT_EQ(host.initializedRecord, &ModuleExtensionRecord());
    EXPECT_EQ(host.constructedRecord, &ModuleExtensionRecord());
    EXPECT_EQ(host.terminatedRecord, &ModuleExtensionRecord());
}

TEST(DefaultModuleHost, AcceptsEveryNotificationAndAnnouncesNothing) {
    ModuleHost& host = DefaultModuleHost();
    ExtensionModuleRecord record{};
    int instanceTag = 0;
    const StartupTables none{};
    // One record goes through all the steps, including a second attach after a detach.
    // `initialized` follows process attach and detach, and thread notifications leave it as it
    // was.
    const struct {
        std::uint32_t reason;
        bool initializedAfter;
    } steps[] = {{ProcessAttach, true},  {ThreadAttach, true},  {ThreadDetach, true},
                 {ProcessDetach, false}, {ProcessAttach, true}, {ProcessDetach, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reason);
        EXPECT_EQ(ModuleEntry(host, record, none, &instanceTag, step.reason, nullptr), 1);
        EXPECT_EQ(record.initialized, step.initializedAfter);
        const ModuleState& state = host.GetModuleState();
        EXPECT_EQ(state.classListHead, nullptr);
        EXPECT_EQ(state.factoryListHead, nullptr);
    }
    // Checked after the final detach: that clears `initialized` but keeps the instance stored by
    // the attach.
    EXPECT_EQ(record.instance, &instanceTag);
    EXPECT_NE(host.Allocate(DllRecordObjectSize), nullptr);
}

}  // namespace
}  // namespace vizir
