// The caller's carrier: whether it is gone, and the end of the door when it is.
#pragma once

namespace output {

// The text shown locally (and the exit) when the carrier is gone.
inline constexpr char no_carrier_message[] = "No carrier..., Exiting with error level 99.";

// The carrier is watched (carrier checking on, not local) and the port has none, or no port
// is open at all.
bool carrier_lost();

// Where the no-carrier line goes; see end_for_lost_carrier.
enum class CarrierNotice { local_screen, standard_output };

// Writes the no-carrier line and a line end, then ends the program with exit code 99 through
// the exit procedure. The output path shows it on the local screen with the plain console
// (its own path would check the carrier again), like everything else the door shows the
// sysop. The key reader writes it as a standard-output line, as the door always has when a
// wait ends this way: the same screen while the door owns the terminal, and without a console
// (DROVAN_CONSOLE=none) still a line on the output the host started the door with.
[[noreturn]] void end_for_lost_carrier(CarrierNotice where);

}  // namespace output
