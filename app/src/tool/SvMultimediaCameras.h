#pragma once

class SvMediaDevices;

// The window's source of video inputs: Qt's multimedia backend, fed into the
// camera list's input seam. Only the window's library links Qt Multimedia;
// the command line keeps the list's default, the system's device list.
namespace SvMultimediaCameras {

// Makes Qt's backend the list's source (the backend starts with the list's
// first rebuild, see SvMediaDevices::deferBackendStart) and rebuilds the
// list on the backend's changes. Once per list; later calls change nothing.
void install(SvMediaDevices *devices);

} // namespace SvMultimediaCameras
