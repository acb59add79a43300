#pragma once
// The gate on the runtime's input remapping and keyboard-and-mouse taps: open while the title
// keeps running its gameplay input function (0x82131658), closed 250 ms after its last run.

namespace larkmoor {

bool InputGateOpen();
// Hands the gate to the runtime's input system (taps first, then remapping).
void InstallInputGates();

}  // namespace larkmoor
