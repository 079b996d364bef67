#pragma once
// The client-to-bus half of one embedded connection: a thread that waits for
// bytes from the client and hands the readable socket to the concrete
// bridge, which takes one client message off the stream and sends it on.
// A socket failure ("Client closed") closes the whole connection.

#include <atomic>
#include <cstdint>
#include <string>

#include "net/ServerSocket.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace socketbridge {

class EmbeddedConnection;

class EmbeddedReceiver : public utility::Runnable {
 public:
  // Thread name: name + "Receiver"; policy 0 SCHED_OTHER, 1 SCHED_FIFO.
  EmbeddedReceiver(const std::string& name, int32_t policy, int32_t priority, int32_t selectTimeoutUs);
  // Stops and joins the thread.
  ~EmbeddedReceiver() override;
  EmbeddedReceiver(const EmbeddedReceiver&) = delete;
  EmbeddedReceiver& operator=(const EmbeddedReceiver&) = delete;

  void* run() override;
  virtual void setConnection(EmbeddedConnection* connection);
  virtual void start();
  // Sets the stop flag and joins the thread; on the thread itself (closing
  // its own connection) only the flag is set.
  virtual void stop();
  bool isRunning() const { return running_.load(); }

 protected:
  // The socket is readable: take one client message off it. A
  // net::SocketException closes the connection.
  virtual void receivePackageFromClient(net::ServerSocket& socket) = 0;
  bool isStopRequested() const { return stop_.load(); }

 private:
  utility::PThread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  int32_t selectTimeoutUs_;
  std::atomic<EmbeddedConnection*> connection_{nullptr};
  utility::Mutex mutex_{
      "socketbridge::EmbeddedReceiver::EmbeddedReceiver(const std::string&, int32_t, int32_t, int32_t)"};
};

}  // namespace socketbridge
