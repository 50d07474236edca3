#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace tonvella {

/// Thread-safe; slots run on the thread that emits. Disconnecting doesn't wait for a slot that is running, so a slot
/// that can be called from another thread must own, or track, whatever it touches.
template <class... Arguments>
using Signal = boost::signals2::signal<void(Arguments...)>;

using ScopedConnection = boost::signals2::scoped_connection;

}  // namespace tonvella
