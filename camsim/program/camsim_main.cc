// camsim: emulated cameras on this machine, until SIGTERM or SIGINT.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/camera_emulator.h"

namespace {

// Returns 2, which main hands on as the exit status, so that a bad command line can be told from a
// failed run (1) and an ordered stop (0).
int Usage() {
  std::fprintf(stderr,
               "usage: camsim [--port-offset N] [--resends N] [--control PATH] [--transcript FILE] CAMERA...\n"
               "  CAMERA = ADDRESS=MODEL[/FIRMWARE][,mini][,autoiris][,mac=XX-XX-XX-XX-XX-XX]\n"
               "  or a standard camera (RTSP, port 554 + the port offset unless given):\n"
               "  rtsp:ADDRESS[:PORT]=h264|h265|mjpeg[,WxH][,fps=N][,key=N][,sub=WxH|none][,user=U][,password=P]\n"
               "       [,auth=none|basic|digest][,sessions=N][,bframes=N]\n"
               "  --resends N: how often a camera sends an unacknowledged block again before it gives up (1)\n"
               "  for example: camsim 127.0.1.1=430/61705 127.0.1.2=860,mini\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kd::camsim;
  CameraEmulator::Options options;
  std::string control;
  std::string transcript;
  std::vector<CameraConfig> cameras;
  std::vector<StandardCameraConfig> standard;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // An option standing last has no value, so no option branch takes it and it goes on to the
    // camera parsers like any other argument.
    const bool has_value = i + 1 < argc;
    if (argument == "--port-offset" && has_value) {
      options.port_offset = std::atoi(argv[++i]);
    } else if (argument == "--resends" && has_value) {
      // At least one resend is kept: 0, a negative number and text that atoi reads as 0 all become
      // 1.
      options.resend.resends = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--control" && has_value) {
      control = argv[++i];
    } else if (argument == "--transcript" && has_value) {
      transcript = argv[++i];
    } else if (const auto config = ParseStandardCameraConfig(argument)) {
      standard.push_back(*config);
    } else if (const auto config = ParseCameraConfig(argument)) {
      cameras.push_back(*config);
    } else {
      std::fprintf(stderr, "camsim: cannot read '%s'\n", argv[i]);
      return Usage();
    }
  }
  if (cameras.empty() && standard.empty()) return Usage();

  // The signals are taken by sigwait below, never by a handler, so every thread must block them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // A new thread inherits the mask of its creator, so this has to come before the emulator is
  // built. A thread with the signals unblocked could take SIGTERM by its default action, which
  // ends the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    CameraEmulator emulator(options);
    emulator.GetTranscript().KeepInMemory(false);
    // Tried before any camera is added, so an unusable path ends the run before a ready line is
    // printed.
    if (!transcript.empty() && !emulator.GetTranscript().WriteTo(transcript)) {
      std::fprintf(stderr, "camsim: cannot write the transcript '%s'\n", transcript.c_str());
      return 1;
    }
    for (const CameraConfig& config : cameras) emulator.AddCamera(config);
    if (!control.empty()) emulator.ListenControl(control);
    emulator.Start();
    for (const auto& camera : emulator.Cameras()) {
      // The lambda returns a pair of copies, so the printing below works on values and not on the
      // state With hands in.
      const auto [model, firmware] = camera->With(
          [](CameraState& state) { return std::pair(state.Config().model_number, state.Config().firmware); });
      // The model is padded to four digits: 430 with firmware 61705 prints as QV0430/61705.
      std::printf("camera %s QV%04u/%u MAC %s tftp %u http %u ready\n", camera->Address().c_str(),
                  static_cast<unsigned>(model), static_cast<unsigned>(firmware), MacText(camera->Mac()).c_str(),
                  static_cast<unsigned>(emulator.TftpPort()), static_cast<unsigned>(emulator.HttpPort()));
    }
    for (const StandardCameraConfig& config : standard) {
      const StandardCamera& camera = emulator.AddStandardCamera(config);
      const auto& c = camera.Config();
      // The address is printed without the password.
      std::printf("standard camera rtsp://%s/main %s %dx%d %d fps key %d%s ready\n", camera.Name().c_str(),
                  std::string(kd::media::CodecName(c.codec)).c_str(), c.width, c.height, c.fps, c.key_interval,
                  c.sub_width > 0 ? " and /sub" : "");
    }
    if (!emulator.HasResponder()) std::printf("no discovery responder: the camera port is taken\n");
    // Stdout is block-buffered on a pipe or file, so without the flush a program waiting for the
    // ready lines would see nothing while main sleeps in sigwait.
    std::fflush(stdout);
    int signal = 0;
    // A signal that came during the start is still pending, because it was blocked, and is taken
    // here at once.
    sigwait(&stop, &signal);
    emulator.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "camsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
