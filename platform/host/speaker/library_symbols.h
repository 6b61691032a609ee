// The functions of a library loaded at run time (dlopen), each typed as its own header
// declares it: the sound libraries are loaded by the thread that sets the sound up, so the
// program starts, and runs, without them.
#pragma once

#include <dlfcn.h>

namespace speaker {

// Finds `name` in `library` as `function`; false when it is not there.
template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace speaker
