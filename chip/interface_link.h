// The engine's link over the interface the user selected (interfaces/interface.h): the parallel
// port's registers or the remote lines of the PCI card and the USB pod, the card's region-1 shift
// engine (transports/parallel_port.h) and the pod's packet link (interfaces/pod_link.h).
//
// Contract:
// - use_interface_link() installs it as the engine's link (chip/bdm.h) and hands the engine the
//   stored development-port settings (IO_DELAY_CNT, RESET_DELAY of interfaces/
//   connection_settings.h). Call it once the command line has applied its settings, before the
//   target is connected.
// - The path follows the current selection at every frame: a PCI card port uses the card's shift
//   engine, interface kind 1 the pod, kind 0 the cable's lines; kind 2 offers no port.
// - A lost pod link ends the script with error 45 at the engine's next check.
// - interface_link() is the same link, for a caller that installs a link of its own around it
//   (a measurement counting what crosses the seam); it lives for the whole run.
#pragma once

#include "chip/bdm_link.h"

void use_interface_link();
TBdmLink& interface_link();
