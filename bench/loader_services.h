// What the program gives its camera loaders, for the acquisition benchmarks: settings over a temporary root
// written from an INI text, the lens table, the mailbox services, the camera library, the frame queues and the
// zoom and print queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "adapters/camlib/camera_library.h"
#include "adapters/camlib/qv0400f.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/standard_loader.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "settings/lens_setup.h"
#include "settings/tests/settings_test_root.h"

// The message list counting the events of one name, so that a benchmark sleeps until a loader has sent so
// many of them: a waiter that spins, or wakes at every message, takes processor time from the loader and
// the emulated cameras it measures.
class AwaitedMessages final : public kd::MessageList {
 public:
  explicit AwaitedMessages(std::string name) : name_(std::move(name)) {}

  void Send(const kd::Event& event) override {
    list_.Send(event);
    if (event.GetName() != name_) return;
    {
      std::lock_guard lock(mutex_);
      ++sent_;
      last_sent_ = std::chrono::steady_clock::now();
    }
    arrived_.notify_all();
  }
  void Print(const std::string& text) override { list_.Print(text); }

  // Until `count` events of the name not yet awaited have been sent, or the deadline has passed; whether
  // they have. The events stay in the list.
  bool Await(int count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_until(lock, deadline, [this, count] { return sent_ >= count; })) return false;
    sent_ -= count;
    return true;
  }

  // When the last of the awaited events was sent, on the sender's thread: the waiter's own wake-up after it
  // is no part of what the sender did.
  std::chrono::steady_clock::time_point LastSent() {
    std::lock_guard lock(mutex_);
    return last_sent_;
  }

  kd::SndMessage& List() { return list_; }

 private:
  const std::string name_;
  kd::SndMessage list_;
  std::mutex mutex_;  // guards sent_; the list has its own lock
  std::condition_variable arrived_;
  int sent_ = 0;
  std::chrono::steady_clock::time_point last_sent_;
};

class LoaderServices {
 public:
  LoaderServices(int cameras, const std::string& ini) : statistic_(cameras), fifos_(static_cast<std::size_t>(cameras)) {
    root_.WriteIni(ini);
    settings_ = root_.Build();
    lenses_ = std::make_unique<kd::LensSetup>(root_.LensFile());
    library_.Load(kd::CamlibResolve);
    services_ = std::make_unique<kd::ScopedMailboxServices>(kd::MailboxServices{numbering_, registry_, messages_, {}});
  }

  // The loader of the cameras first .. first + sensors - 1, not started yet.
  kd::KDBaseThread::Owned<kd::QVLoader> MakeLoader(int first, int sensors) {
    return kd::KDBaseThread::Create<kd::QVLoader>(library_, &root_.Log(), settings_.get(), lenses_.get(), &statistic_,
                                                  first, sensors, fifos_[static_cast<std::size_t>(first - 1)],
                                                  fifosLock_, 4u, zoom_, &print_, std::vector<kd::QVReg>{});
  }

  // The standard camera `camera` of the INI text's sections, not started yet.
  kd::KDBaseThread::Owned<kd::StandardLoader> MakeStandardLoader(int camera, const kd::StandardLimits& limits) {
    std::string why;
    const std::optional<kd::StandardSource> source = settings_->StandardSourceOf(camera, &why);
    if (!source) throw std::invalid_argument("camera " + std::to_string(camera) + ": " + why);
    return kd::KDBaseThread::Create<kd::StandardLoader>(&root_.Log(), settings_.get(), &statistic_, camera, *source,
                                                        fifos_[static_cast<std::size_t>(camera - 1)], fifosLock_, 4u,
                                                        zoom_, &print_, kd::RealClock::Instance(), limits);
  }

  kd::SndMessage& Messages() { return messages_.List(); }
  AwaitedMessages& Arrivals() { return messages_; }
  kd::FrameFifos& Fifos() { return fifos_; }
  kd::GSysCriticalSection& FifosLock() { return fifosLock_; }

 private:
  kd::testing::SettingsTestRoot root_;
  std::unique_ptr<kd::KDSetup> settings_;
  std::unique_ptr<kd::LensSetup> lenses_;
  kd::UniqueNumber numbering_{1};
  kd::MailboxRegistry registry_;
  AwaitedMessages messages_{"kdm_camera_accessible"};  // the last announcement of an attach
  std::unique_ptr<kd::ScopedMailboxServices> services_;
  kd::KDStatistic statistic_;
  kd::QV0400F library_;
  kd::FrameFifos fifos_;
  kd::GSysCriticalSection fifosLock_;
  kd::PrimaryQueueZoom zoom_;
  kd::PrintQueue print_;
};
