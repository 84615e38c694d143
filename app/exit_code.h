// The exit codes of `quorell`, for the agent that starts it. A launch that ends with
// kExitNotDelivered or kExitNoInstance did not get its command to any viewer: the agent may start
// it again. Each non-zero code comes with a log line that says why.
#pragma once

enum QuorellExitCode : int {
  kExitDone = 0,            // the surveys were shown, the command handed on, or the check ran
  kExitFailed = 1,          // start-up failed (no display, no window, no job)
  kExitBadCommandLine = 2,  // no command that the viewer knows
  kExitNotAgent = 3,        // not started by the agent (root or a process of its group)
  kExitMachineKey = 4,      // the machine key cannot be used: the store was not touched
  kExitNotDelivered = 5,    // a viewer runs in the session, but the command did not reach it
  kExitNoInstance = 6,      // this launch could neither become the viewer nor find one
};
