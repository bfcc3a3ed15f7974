// How many processors this process may run on.
#pragma once

namespace vizir {

// The processors the process may be scheduled on: its affinity mask where the
// system has one (so `taskset` and container CPU sets are followed), otherwise
// the processors the machine reports. Asked anew on every call, never 0.
unsigned UsableCores();

}  // namespace vizir
