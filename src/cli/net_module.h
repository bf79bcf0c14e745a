// The network transport of the commands that go online (rates). It lives in
// a module of its own beside the executable, on Qt Network, so that every
// other command runs without loading Qt and the libraries it pulls in.
#pragma once

#include <functional>
#include <memory>

#include "raru/error.h"
#include "raru/transport.h"

namespace cli {

// A fresh transport: from the module file next to the running executable
// (loaded on first use and kept to the end of the process, since what it
// made, errors included, may outlive the transport), or from the maker set
// below. A module that is missing or broken fails with its path and reason.
raru::Result<std::unique_ptr<raru::Transport>> MakeTransport();

// Makes MakeTransport call `make` instead of loading the module: for a
// process that runs the commands in itself and links the transport already.
using TransportMaker = std::function<raru::Result<std::unique_ptr<raru::Transport>>()>;
void SetTransportMaker(TransportMaker make);

}  // namespace cli

// The module's one entry point: a transport the caller owns (delete it
// through Transport), or null when none can be made.
extern "C" raru::Transport* QuillmertonNetTransport();
