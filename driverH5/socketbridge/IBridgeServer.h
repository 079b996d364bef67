#pragma once
// A bridge or server that the link to the arm's electronics builds, starts
// and stops: the network services that expose board data to other processes
// (boot status, file system, metrics, PROFIsafe, safety API, data scope,
// tool communication).

namespace socketbridge {

class IBridgeServer {
 public:
  virtual ~IBridgeServer() = default;
  virtual void start() = 0;
  // Stopping twice, or a server never started, is harmless.
  virtual void stop() = 0;
  virtual bool isStarted() const = 0;
};

}  // namespace socketbridge
