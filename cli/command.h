// How a vizir subcommand is declared: its help (a description with the usage lines, notes and
// the exit statuses, which end every help screen the same way), its options, and what it runs.
// Commands that take several inputs also get the batch options and run through RunBatch.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "cli/batch.h"
#include "cli/cli_support.h"
#include "cli/existing_output.h"
#include "cli/interrupt.h"
#include "cli/save_warning.h"

namespace vizir::cli {

// What each exit status means for one command; the defaults are those of a command that reads
// an input and writes an output. An empty `output` leaves status 3 out.
struct ExitStatusHelp {
    std::string ok = "the result was written";
    std::string input = "the input could not be read or was refused";
    std::string usage = "usage error";
    std::string output = "the output could not be written";
};

// "Exit status: 0 ...; 1 ...; 2 ...; 3 ...."
std::string ExitStatusText(const ExitStatusHelp& help);

struct CommandHelp {
    std::string name;
    std::string description;  // what the command does, then its usage lines
    std::string notes;        // printed before the exit statuses; may be empty
    ExitStatusHelp exitStatus;
};

// The help footer of a command: its notes, then its exit statuses.
std::string CommandFooter(const CommandHelp& help);

// What the commands share: the global options, and the exit status of the command that ran.
struct CommandContext {
    GlobalOptions global;
    int exitStatus = kExitOk;
};

// The options every command takes (--max-pixels, --sync), added to the top-level `app`.
void AddGlobalOptions(CLI::App& app, GlobalOptions& global);

// A subcommand of `app` with the name, description and footer of `help`.
CLI::App& AddSubcommand(CLI::App& app, const CommandHelp& help);

template <typename Options>
using DeclareOptions = std::function<void(CLI::App& command, Options& options)>;
template <typename Options>
using RunCommand = std::function<int(const Options& options, const GlobalOptions& global)>;

// Declares a command whose options are read into an `Options` by `declare` and which, when it
// is the one given, runs `run` and keeps its exit status in `context`: 128 + the signal's number
// when a signal interrupted it (see cli/interrupt.h).
template <typename Options>
CLI::App& AddCommand(CLI::App& app, CommandContext& context, const CommandHelp& help,
                     const DeclareOptions<Options>& declare, RunCommand<Options> run) {
    auto options = std::make_shared<Options>();
    CLI::App& command = AddSubcommand(app, help);
    declare(command, *options);
    command.callback([options, &context, run = std::move(run)] {
        InstallInterruptHandlers();
        SetDurableSaves(context.global.sync);
        context.exitStatus = run(*options, context.global);
        if (const int signal = InterruptSignal(); signal != 0) context.exitStatus = 128 + signal;
    });
    return command;
}

// The work of a batch command once its options are checked: what to do with each input and
// what a job holds meanwhile. Without a job, `status` (a usage error) ends the command.
struct BatchWork {
    int status = kExitOk;
    BatchJob job;
    MemoryEstimate estimate;
};

template <typename Options>
using PrepareBatch = std::function<BatchWork(const Options& options, const GlobalOptions& global)>;

// Whether the batch options name one INPUT OUTPUT pair rather than several inputs.
bool NamesOnePair(const BatchOptions& batch);

// A command over one INPUT OUTPUT pair or several inputs: `Options` holds the batch options
// as `batch`, which come first in its help, then -f, --force; `prepare` checks the rest and
// hands over the work. An existing OUTPUT is kept as cli/existing_output.h says.
template <typename Options>
CLI::App& AddBatchCommand(CLI::App& app, CommandContext& context, const CommandHelp& help,
                          const DeclareOptions<Options>& declare, PrepareBatch<Options> prepare) {
    auto force = std::make_shared<bool>(false);
    return AddCommand<Options>(
        app, context, help,
        [&declare, force](CLI::App& command, Options& options) {
            AddBatchOptions(&command, options.batch);
            AddForceOption(command, *force);
            declare(command, options);
        },
        [prepare = std::move(prepare), force](const Options& options, const GlobalOptions& global) {
            const BatchWork work = prepare(options, global);
            if (!work.job) return work.status;
            const std::vector<std::string>& files = options.batch.files;
            if (NamesOnePair(options.batch) && !*force &&
                RefuseExistingOutput(files[1], {files[0]},
                                     "to take both files as inputs, add --out-dir DIR or "
                                     "--in-place")) {
                return int{kExitOutput};
            }
            return RunBatch(options.batch, work.job, work.estimate);
        });
}

// The commands, each declared in its own file.
void AddHighlightCommand(CLI::App& app, CommandContext& context);
void AddInfoCommand(CLI::App& app, CommandContext& context);
void AddRescaleCommand(CLI::App& app, CommandContext& context);
void AddConvertCommand(CLI::App& app, CommandContext& context);
void AddPasteCommand(CLI::App& app, CommandContext& context);

}  // namespace vizir::cli
