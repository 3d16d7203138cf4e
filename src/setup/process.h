// The process runner of the setup side: core's runner (core/process.h) under the names the
// install package and its users have always called.
#pragma once

#include "core/process.h"

namespace tessaly::setup {

using core::ProcessResult;
using core::RunCommand;
using core::RunProcess;
using core::StartDetached;

}  // namespace tessaly::setup
