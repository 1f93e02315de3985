// The program's run-time: the command line, the exit-procedure chain, halt and run-time
// errors. However the program ends (halt, a run-time error, a trapped host fault such as a
// division by zero or a bad pointer, running out of memory), the exit procedures run, then
// the terminal is given back to the sysop in its original mode, then the process exits with
// the exit code.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct pollfd;

namespace pc::runtime {

using ExitProcedure = void (*)();

// Records the command line (main calls it first) and installs the fault traps.
void init(int argc, char** argv);

// ParamCount and ParamStr: the parameters after the program name; 0 is the program's full path.
int param_count();
std::string param_str(int index);
// Full path of the running program.
std::string program_path();

// The exit-procedure chain: the current head. An exit procedure saves the old head when it
// installs itself and puts it back when it runs, so the run-time calls that one next.
ExitProcedure exit_procedure();
void set_exit_procedure(ExitProcedure proc);

// What the exit procedures see and may change.
int exit_code();
void set_exit_code(int code);
// Non-null after a run-time error; the exit procedure may clear it.
const void* error_address();
void set_error_address(const void* address);

// Ends the program with the exit code: runs the exit-procedure chain, restores the terminal,
// prints "Runtime error N at ADDR" when the error address is still set, exits.
[[noreturn]] void halt(int code = 0);
// A run-time error: sets a non-null error address, then halts with the code.
[[noreturn]] void run_error(int code);

// I/O checking: a non-zero DOS or I/O error code that the caller did not check becomes a
// run-time error. Returns normally for 0.
void io_check(int code);

// Functions called after the exit procedures and before exit (the console uses it to give the
// terminal back). Registered once each.
void add_shutdown_hook(void (*hook)());

// A termination request from the host (SIGINT, SIGTERM, SIGHUP, as Ctrl-Break was on the PC):
// noted when it arrives and acted on at the next service point, where the program halts with
// code 255 through the exit procedures. A second request before they are done (and not while a
// child program is being ended, see wait_child) ends the process.
bool break_requested();
void check_break();

// poll() that a termination request cannot slip past: with one already noted it returns -1
// (errno EINTR) at once, and one that arrives while it waits ends the wait the same way.
// Before a wait of long_wait_ms or more (or one without end) it gives back unused memory.
constexpr int long_wait_ms = 1000;
int poll_unless_break(struct pollfd* fds, unsigned long count, int timeout_ms);

// Gives back to the system what the program has written but no longer uses: the free pages of
// the heap (start-up's scratch blocks) and the main stack's pages below the caller's frame
// (the frames of deeper calls that have returned). A node waiting at the menu keeps only what
// it holds; the pages come back, zeroed, when something needs them again.
void give_back_unused_memory();

// Functions that give back what their module has written but holds nothing in now (the pages of
// an empty ring, an emptied queue's buffer), called first by give_back_unused_memory on the main
// thread. Registered once each.
void add_memory_release(void (*release)());
// Gives back the whole pages inside [data, data + size): they read as zero from then on, and
// cost nothing until written again. For a buffer whose content no longer matters.
void release_pages_inside(void* data, std::size_t size);

// Waits, costing no CPU, for the child process to end and returns its wait status. A
// termination request that is noted or arrives meanwhile ends the child first: SIGTERM and
// SIGHUP (a shell takes the hang-up of its terminal as the end), SIGKILL when it is still there
// after child_grace_ms. The request stays noted, so the program halts at its next service
// point through the exit procedures; requests repeated while the child ends do not end the
// process at once.
constexpr int child_grace_ms = 2000;
int wait_child(int pid);

// Holds termination requests back for its lifetime (they are blocked, and taken when it ends
// or while wait_child waits): a program start holds them from before the child exists, so no
// request comes between the start and the wait, where a repeated one would end the process.
class RequestsHeld {
 public:
  RequestsHeld();
  ~RequestsHeld();
  RequestsHeld(const RequestsHeld&) = delete;
  RequestsHeld& operator=(const RequestsHeld&) = delete;

 private:
  sigset_t old_mask_;
};

// Tests: forget the chain and the codes.
void reset();

}  // namespace pc::runtime
