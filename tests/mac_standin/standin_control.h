#pragma once

// What tests may ask of the stand-in (standin.cc) beyond macOS's own calls.
namespace tarn::standin {

// How many times this process has asked for F_FULLFSYNC.
unsigned long fullFsyncCalls();

// While true, F_FULLFSYNC fails with ENOTSUP, as on a volume that refuses it.
void refuseFullFsync(bool refuse);

}  // namespace tarn::standin
