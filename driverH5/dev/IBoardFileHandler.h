#pragma once
// The board file handlers as the link uses them: files kept on the arm's
// boards (kinematic calibration, force/torque compensation, robot serial
// number, bootloader certificates). The link hands them the data sender
// while it is open, steps them from its send, and asks whether they are idle
// before it powers the arm off or lets the joints run.
//
// The Null* classes are stand-ins (tests, and a link given no compensation
// handler): always idle, nothing stored.

#include <atomic>
#include <cstdint>
#include <string>

namespace lowlevelinterface {
class DataSender;
}

namespace dev {

class IBoardFileHandler {
 public:
  virtual ~IBoardFileHandler() = default;
  virtual bool isIdle() const = 0;
  // Null while the link is closed.
  virtual void setSender(lowlevelinterface::DataSender* sender) = 0;
};

// The robot serial number on the arm.
class ISerialNumberFileHandler : public virtual IBoardFileHandler {
 public:
  // Once per send with the robot mode.
  virtual void step(int32_t robotMode) = 0;
  virtual void requestForceUpload(const std::string& serialNumber) = 0;
  // A power off ends a download that cannot step (outside robot mode idle);
  // the next power on starts it again. An upload is left to finish. Called
  // on the stepping thread.
  virtual void endDownloadForPowerOff() {}
};

// Bootloader certificates on the boards' devices.
class ICertificateHandler {
 public:
  virtual ~ICertificateHandler() = default;
  virtual void handle(lowlevelinterface::DataSender& sender) = 0;
  // 0 when accepted.
  virtual int setBootloaderCertificate(uint8_t networkAddress, const std::string& file) = 0;
  virtual int deleteBootloaderCertificate(uint8_t networkAddress) = 0;
};

template <class Base = IBoardFileHandler>
class NullFileHandler : public Base {
 public:
  bool isIdle() const override { return idle_.load(); }
  void setSender(lowlevelinterface::DataSender* sender) override { sender_.store(sender); }
  lowlevelinterface::DataSender* getSender() const { return sender_.load(); }
  // Tests play a transfer in progress.
  void setIdle(bool idle) { idle_.store(idle); }

 private:
  std::atomic<bool> idle_{true};
  std::atomic<lowlevelinterface::DataSender*> sender_{nullptr};
};

class NullSerialNumberFileHandler : public NullFileHandler<ISerialNumberFileHandler> {
 public:
  void step(int32_t robotMode) override {
    steps_.fetch_add(1);
    lastMode_.store(robotMode);
  }
  void requestForceUpload(const std::string&) override { uploads_.fetch_add(1); }
  uint64_t getSteps() const { return steps_.load(); }
  int32_t getLastMode() const { return lastMode_.load(); }
  uint32_t getUploads() const { return uploads_.load(); }

 private:
  std::atomic<uint64_t> steps_{0};
  std::atomic<int32_t> lastMode_{-2};
  std::atomic<uint32_t> uploads_{0};
};

class NullCertificateHandler : public ICertificateHandler {
 public:
  void handle(lowlevelinterface::DataSender&) override { handled_.fetch_add(1); }
  int setBootloaderCertificate(uint8_t, const std::string&) override { return -1; }
  int deleteBootloaderCertificate(uint8_t) override { return -1; }
  uint64_t getHandled() const { return handled_.load(); }

 private:
  std::atomic<uint64_t> handled_{0};
};

}  // namespace dev
