// The reference UI program: receives one job from the monitor and files it.
#pragma once

#include "platform/platform.h"

namespace hcy::ui {

// Exit statuses of the program.
constexpr int kExitFiled = 0;           // the job was filed (completed, cancelled or incomplete)
constexpr int kExitFailed = 1;          // the job could not be received or filed
constexpr int kExitBadArguments = 2;    // the command line is not the monitor's
constexpr int kExitAlreadyServed = 3;   // another program holds this job's mutexes

// Runs the program on argv as CommandLineToArgvW splits the command line:
// 1. creates Ready and Cancel owned (another program holding either: exit);
// 2. creates the job pipe as its first instance and the job's folder with
// data.prn;
// 3. releases Ready (any failure before this releases Cancel first, which
// cancels the job,
//    and keeps the mutexes until the monitor has taken the request);
// 4. waits for the monitor to open the pipe, receives the stream to its end and
// files the
//    job. It gives the job up (data.prn removed, job.json "failed" with the
//    reason) when the monitor does not connect within ConnectTimeoutMs, when it
//    ends holding Ready before connecting, or when the job cannot be written. A
//    monitor that ends during the data closes the stream: the job is filed as
//    incomplete;
// 5. releases and closes its mutexes. Every step is logged to the day's zolUI
// log.
int RunUiProgram(int argc, const LPWSTR* argv);

}  // namespace hcy::ui
