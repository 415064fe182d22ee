/*
 * Answers camera calls by number of client, over TFTP for files and images and over a UDP query
 * for the hardware address, and hands out the entry points by export name. A client must be
 * created and given an address before any transfer, and a buffer before any image. An image goes
 * straight into that buffer; the status record behind it is kept in the client's state, where
 * later calls read it without asking the camera. A refusal by the camera comes back as 0, while a
 * failing transfer or an unknown client number throws.
 */
#include "adapters/camlib/camera_library.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/net/gid_udp.h"
#include "adapters/net/tftp_client.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camlib {

namespace {

constexpr int kMaxClient = 1024;
constexpr std::size_t kRegisterBlockSize = 1450;
// Image reads ask for windows of blocks (RFC 7440), one acknowledgement for so many blocks: lock-step blocks
// would spend a round trip and a wake-up on every 1450 bytes of a frame. 32 blocks (about 74 kB of socket
// buffer) let the client take several blocks per wake-up; 64 gained nothing more. A camera that does not
// know the option answers without it and gets lock-step blocks; register reads and writes stay lock-step.
constexpr int kImageWindowBlocks = 32;
// Blocks of a window come faster than a woken thread takes them, a few at a time: a pause while its rest
// is on the way lets one receive take them together.
constexpr std::chrono::microseconds kImageWindowGather{300};
// The end-of-image marker of a JPEG stream, used to tell a complete image from one cut short.
constexpr std::uint8_t kJpegEnd[2] = {0xFF, 0xD9};

// What the library knows of one client. Only its loader's thread touches it, apart from `cancel`, which
// DestroyClient fires from any thread; the state is shared so that a call still running keeps it alive.
struct ClientState {
  std::optional<IP> address;
  // Owned by the caller, never allocated or freed here. It must stay valid until another buffer is
  // set or the client is no longer used.
  std::uint8_t* buffer = nullptr;
  std::uint32_t buffer_size = 0;
  // All zero until the first complete image; a failed image request leaves the previous record in
  // place.
  camproto::StatusRecord last_record{};
  // Takes the bytes that no longer fit into the client's buffer, so that an image may fill the
  // buffer to the end and still bring its record.
  std::array<std::uint8_t, camproto::kStatusRecordSize> tail{};
  std::optional<camproto::InfoRecord> info;
  // Values the camera has accepted from this client, by parameter number; they are never read back
  // from the camera.
  std::map<int, std::int32_t> parameters;
  std::optional<bool> reinit_seen;  // the first answer is the baseline
  std::shared_ptr<TftpCancel> cancel = std::make_shared<TftpCancel>();
};

class Library {
 public:
  // The lock covers the lookup only. The returned pointer keeps the state alive, so a transfer can
  // run for seconds without blocking other clients.
  std::shared_ptr<ClientState> Client(int client) {
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end()) throw GIdException("no client", 0);
    return found->second;
  }

  bool Create(int client) {
    if (client < 1 || client > kMaxClient) return false;
    std::lock_guard lock(mutex_);
    // A new number gives an empty pointer here, hence the test. For a number in use, the old
    // state's transfer is cancelled and a fresh state takes its place: address, buffer and
    // parameters have to be set again.
    auto& state = clients_[client];
    if (state) state->cancel->Cancel();
    state = std::make_shared<ClientState>();
    return true;
  }

  bool Destroy(int client) {
    // The state leaves the map under the lock but is cancelled outside it. A call still running
    // holds its own pointer, so the state goes when that call ends.
    std::shared_ptr<ClientState> state;
    {
      std::lock_guard lock(mutex_);
      const auto found = clients_.find(client);
      if (found == clients_.end()) return false;
      state = std::move(found->second);
      clients_.erase(found);
    }
    state->cancel->Cancel();
    return true;
  }

  // Returns a copy, so a transfer keeps the limits it started with even when they are changed
  // meanwhile.
  TimeBounds Bounds() const {
    std::lock_guard lock(mutex_);
    return bounds_;
  }
  void SetBounds(const TimeBounds& bounds) {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }

  std::atomic<QV0400F::AllocateCallback> allocate{nullptr};
  std::atomic<QV0400F::DeallocateCallback> deallocate{nullptr};
  std::atomic<QV0400F::ReinitedCallback> reinited{nullptr};

 private:
  mutable std::mutex mutex_;  // guards clients_ and bounds_
  std::map<int, std::shared_ptr<ClientState>> clients_;
  TimeBounds bounds_;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// Four decimal parts of 0..255 and nothing else.
std::optional<IP> ParseDotted(std::string_view text) {
  IP address;
  for (int i = 1; i <= 4; ++i) {
    // The first three parts end at the next dot and the fourth takes all the rest. For "1.2.3.4.5"
    // that rest is "4.5", where the number stops at the dot and the text is refused.
    const std::size_t end = i < 4 ? text.find('.') : text.size();
    // A part has one to three characters, so "1..2.3" fails at its empty second part.
    if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
    int value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc{} || stop != text.data() + end || value > 255) return std::nullopt;
    address[i] = value;
    text.remove_prefix(i < 4 ? end + 1 : end);
  }
  return address;
}

// Builds a new client for each exchange. It shares the state's cancel object, which is how
// DestroyClient can end a transfer from another thread.
TftpClient ClientFor(const ClientState& state, std::chrono::milliseconds packet,
                     std::chrono::milliseconds transfer = std::chrono::milliseconds(0)) {
  if (!state.address) throw GIdException("no camera address", 0);
  TftpClient client;
  client.SetHost(*state.address);
  client.SetPort(camproto::TftpPort());
  client.SetReceiveTimeout(packet);
  client.SetTransferTimeout(transfer);
  client.SetRequestedBlockSize(kRegisterBlockSize);
  client.SetCancel(state.cancel);
  return client;
}

TftpClient ShortExchange(const ClientState& state) { return ClientFor(state, TheLibrary().Bounds().packet); }

// Runs one transfer of `file` with the camera and names it in a failure of the socket layer, so that a log
// line says which exchange with which camera failed: "<what> \"<file>\" with <address>: <reason>". A
// refusal by the camera (an ERROR reply) and a file over the cap stay as they are: callers take them as
// answers.
template <class Transfer>
auto Named(const ClientState& state, std::string_view what, std::string_view file, std::string_view limits,
           Transfer&& transfer) {
  // A lambda, so that the text is put together only when something fails.
  const auto context = [&] {
    return std::string(what) + " \"" + std::string(file) + "\" with " +
           (state.address ? state.address->ToString() : std::string("no address"));
  };
  // The two answers of the camera are rethrown ahead of the general handler, which would otherwise
  // be free to wrap them. A timeout keeps its own type, and other failures keep their code and
  // flag; only the message changes.
  try {
    return transfer();
  } catch (const TftpErrorReply&) {
    throw;
  } catch (const TftpTooLarge&) {
    throw;
  } catch (const GIdETimeout&) {
    throw GIdETimeout(context() + ": timed out (" + std::string(limits) + ")");
  } catch (const GIdException& e) {
    throw GIdException(context() + ": " + e.what(), e.GetCode(), e.GetFlag());
  }
}

// The time limits of the short exchanges, as a failure names them.
std::string ShortLimits() { return "no answer within " + std::to_string(TheLibrary().Bounds().packet.count()) + " ms"; }

// Fires the re-initialised callback when the flag turns on after it was seen off.
void SeeReinitFlag(ClientState& state, int client, bool on) {
  // Fires on a change from off to on. With the answers on, on, off, on, the first sets the
  // baseline and only the fourth fires.
  const bool fire = state.reinit_seen.has_value() && !*state.reinit_seen && on;
  // Stored before the callback runs, so a call made from inside the callback already meets the new
  // value. The callback runs on the thread that made the request.
  state.reinit_seen = on;
  if (fire) {
    if (const auto callback = TheLibrary().reinited.load()) callback(client);
  }
}

// A write the camera may refuse: 1 done, 0 refused.
int PutFile(int client, std::string_view name, std::span<const std::uint8_t> payload) {
  // Held for the whole transfer, so that destroying the client meanwhile cannot pull the state
  // away.
  const auto state = TheLibrary().Client(client);
  try {
    Named(*state, "write of", name, ShortLimits(), [&] { ShortExchange(*state).Put(name, payload); });
    // Reaching this line means the camera took the file. Timeouts and socket failures are not
    // turned into 0 but go on to the caller.
    return 1;
  } catch (const TftpErrorReply&) {
    return 0;
  }
}

std::optional<std::vector<std::uint8_t>> GetFile(ClientState& state, std::string_view name) {
  try {
    // These files are tiny, so the read is capped at 64 bytes; a longer one counts as no answer,
    // just like a refusal.
    return Named(state, "read of", name, ShortLimits(), [&] { return ShortExchange(state).Get(name, 64); });
  } catch (const TftpErrorReply&) {
    return std::nullopt;
  } catch (const TftpTooLarge&) {
    return std::nullopt;
  }
}

// One image into the client's buffer with its status record split off behind it. 1 and the size for an
// image; 0 and size 0 for a refusal, an empty file or one cut short (no JPEG end right before the record).
int FetchImage(int client, const std::string& name, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third) {
  const auto state = TheLibrary().Client(client);
  // The outputs are set before anything can throw, so size and third already read 0 on every
  // failure past the client lookup. The image pointer is the client's own buffer, which the next
  // request overwrites.
  if (size != nullptr) *size = 0;
  if (third != nullptr) *third = 0;
  if (image != nullptr) *image = state->buffer;
  if (state->buffer == nullptr || state->buffer_size == 0) throw GIdException("no client buffer", 0);
  const TimeBounds bounds = TheLibrary().Bounds();
  TftpClient transfer = ClientFor(*state, bounds.image_packet, bounds.image_transfer);
  // Parameter 44, once the camera has accepted it, sets the block size for images: a value of 1000
  // asks for 1000-byte blocks. Without it, or with a value of 0 or less, the register block size
  // is used.
  const auto packet_size = state->parameters.find(44);
  transfer.SetRequestedBlockSize(packet_size != state->parameters.end() && packet_size->second > 0
                                     ? static_cast<std::size_t>(packet_size->second)
                                     : kRegisterBlockSize);
  transfer.SetWindowSize(kImageWindowBlocks);
  transfer.SetWindowGather(kImageWindowGather);
  std::size_t received = 0;
  try {
    const std::string limits = std::to_string(bounds.image_packet.count()) + " ms a block, " +
                               std::to_string(bounds.image_transfer.count()) + " ms the whole image";
    // The bytes fill the client's buffer first and run over into the tail; the count returned
    // covers both.
    received = Named(*state, "image request", name, limits,
                     [&] { return transfer.Get(name, std::span(state->buffer, state->buffer_size), state->tail); });
  } catch (const TftpErrorReply&) {
    return 0;
  } catch (const TftpTooLarge&) {
    return 0;
  }
  // Anything shorter cannot hold a record and an end marker, and without this test the
  // subtractions below would wrap around.
  if (received < camproto::kStatusRecordSize + sizeof kJpegEnd) return 0;
  const std::size_t image_size = received - camproto::kStatusRecordSize;
  // Reads buffer and tail as one run of bytes: with a buffer of 100000 bytes, index 99999 is its
  // last byte and index 100000 is the first of the tail.
  auto byte = [&state](std::size_t i) {
    return i < state->buffer_size ? state->buffer[i] : state->tail[i - state->buffer_size];
  };
  // The record is taken off by its fixed size, so the JPEG has to end exactly where it begins. A
  // mismatch means the transfer lost its end, and the last good record is kept.
  if (byte(image_size - 2) != kJpegEnd[0] || byte(image_size - 1) != kJpegEnd[1]) return 0;
  // Copied byte by byte, since the record may begin in the buffer and end in the tail.
  for (std::size_t i = 0; i < camproto::kStatusRecordSize; ++i) state->last_record[i] = byte(image_size + i);
  // Bit 0 of the flags is the re-initialised state. A callback that is due runs here, before the
  // size is handed out.
  SeeReinitFlag(*state, client, state->last_record[camproto::status::kFlags] & 1);
  if (size != nullptr) *size = static_cast<std::uint32_t>(image_size);
  return 1;
}

[[noreturn]] void NotImplemented() { throw GIdException("not implemented", 0); }

// The entries that are bound but never called; each exists so that the binding is complete.
template <int N>
int Unused() {
  // The number makes each instantiation a function of its own; calling one throws.
  NotImplemented();
}

}  // namespace

int CreateClient(int client) { return TheLibrary().Create(client) ? 1 : 0; }

int DestroyClient(int client) { return TheLibrary().Destroy(client) ? 1 : 0; }

int SetClientIp(int client, const char* dotted) {
  const auto state = TheLibrary().Client(client);
  // A null pointer counts as malformed. In both cases the exception leaves an earlier address as
  // it was.
  const auto address = dotted != nullptr ? ParseDotted(dotted) : std::nullopt;
  if (!address) throw GIdException("malformed camera address", 0);
  state->address = *address;
  return 1;
}

int SetClientBuffer(int client, std::uint8_t* buffer, std::uint32_t size) {
  const auto state = TheLibrary().Client(client);
  state->buffer = buffer;
  // A null buffer always gets the size 0, whatever the caller passes, so the next image request
  // throws instead of writing through it.
  state->buffer_size = buffer != nullptr ? size : 0;
  return 1;
}

int UpdateVersion(int client) {
  const auto state = TheLibrary().Client(client);
  const auto bytes = GetFile(*state, camproto::kFileInfo);
  // A refused, oversize or undecodable file gives 0, and the information of an earlier success
  // stays in use.
  const auto info = bytes ? camproto::DecodeInfo(*bytes) : std::nullopt;
  if (!info) return 0;
  state->info = info;
  // Feeds the same baseline as the flag in the image records, so whichever answer comes first sets
  // it.
  SeeReinitFlag(*state, client, info->reinit != 0);
  return 1;
}

int Model(int client) {
  const auto state = TheLibrary().Client(client);
  // Reads what the last successful UpdateVersion stored and sends nothing; 0 before that. Version
  // and Mini work the same way.
  return state->info ? state->info->model_number : 0;
}

std::uint32_t Version(int client) {
  const auto state = TheLibrary().Client(client);
  return state->info ? state->info->firmware : 0;
}

int Mini(int client) {
  const auto state = TheLibrary().Client(client);
  return state->info ? state->info->mini : 0;
}

// The record holds the camera's address in bytes 0 to 3 and receives the hardware address in bytes
// 4 to 9, so the caller must provide at least ten bytes. No client is needed.
int GetMac(std::uint8_t* record) {
  // Cleared first, so that every way of failing leaves zeros and not an old address.
  std::fill(record + 4, record + 10, std::uint8_t{0});
  try {
    IP address;
    // IP counts its parts from 1, the record from 0.
    for (int i = 1; i <= 4; ++i) address[i] = record[i - 1];
    GTIdUDPClient socket;
    socket.SetPort(camproto::TftpPort());
    socket.Send(camproto::BuildDiscoveryRequest(), address);
    // One deadline for the whole search: each receive gets only the time left, so a stream of
    // stray datagrams cannot prolong it. With 500 ms in all and a stray one after 200, the next
    // wait is at most 300.
    const auto deadline = std::chrono::steady_clock::now() + TheLibrary().Bounds().mac;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The rest is cut to whole milliseconds, so less than one counts as over and a wait of 0 is
      // never asked for.
      if (left.count() <= 0) return 0;
      std::vector<std::uint8_t> bytes(camproto::kReplyBufferSize);
      try {
        socket.Receive(bytes, static_cast<int>(left.count()));
      } catch (const GIdETimeout&) {
        return 0;
      } catch (const GIdException&) {
        continue;  // an oversize or empty datagram: keep listening
      }
      const auto reply = camproto::ParseCameraReply(bytes);
      if (!reply || reply->command != camproto::kCommandFindCameras) continue;
      // Replies from other cameras may arrive on the socket as well; only the one carrying the
      // requested address counts.
      if (!std::equal(reply->address.begin(), reply->address.end(), record)) continue;
      std::copy(reply->mac.begin(), reply->mac.end(), record + 4);
      return 1;
    }
  } catch (const std::exception&) {
    // Unlike the calls on a client, this one turns every failure, including a send that does not
    // work, into a plain 0.
    return 0;
  }
}

int GetDefaultImage(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third) {
  return FetchImage(client, camproto::BuildImageName({camproto::Resolution::kDefault, {}, {}, {}}), image, size, third);
}

int GetWindowImage(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third, int /*a*/, int x, int y,
                   int width, int height) {
  // The request wants corners, not a size: x = 100 with a width of 320 gives a right edge of 420.
  // The resolution is fixed at half here; GetWindowImageQ lets the caller choose.
  const camproto::ImageRequest request{
      camproto::Resolution::kHalf, camproto::ImageWindow{x, y, x + width, y + height}, {}, {}};
  return FetchImage(client, camproto::BuildImageName(request), image, size, third);
}

int GetWindowImageQ(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third, std::uint8_t half,
                    int double_scan, int quality, int x, int y, int width, int height) {
  camproto::ImageRequest request;
  request.resolution = half != 0 ? camproto::Resolution::kHalf : camproto::Resolution::kFull;
  // A width or height of 0 or less leaves the window out of the request altogether.
  if (width > 0 && height > 0) request.window = camproto::ImageWindow{x, y, x + width, y + height};
  request.quality = quality;
  request.double_scan = double_scan != 0 ? 1 : 0;
  return FetchImage(client, camproto::BuildImageName(request), image, size, third);
}

// Points into the client's state: the bytes change with the next complete image, and the pointer
// dies when the client is destroyed or created anew.
const std::uint8_t* GetLastPacket(int client) { return TheLibrary().Client(client)->last_record.data(); }

std::uint8_t GetIrisStatus(int client) {
  return TheLibrary().Client(client)->last_record[camproto::status::kIrisStatus];
}

int SetQV0400Parameter(int client, int number, std::int32_t* value) {
  const auto state = TheLibrary().Client(client);
  // The number travels as a single byte, so one out of range is refused here without asking the
  // camera.
  if (number < 0 || number > 255) return 0;
  if (PutFile(client, camproto::kFileParameterSet,
              camproto::ParameterPayload(static_cast<std::uint8_t>(number), *value)) == 0) {
    return 0;
  }
  // Kept only after the camera has accepted the value, so a refused one affects neither later
  // reads nor the block size of images.
  state->parameters[number] = *value;
  return 1;
}

int GetQV0400Parameter(int client, int number, std::int32_t* value) {
  const auto state = TheLibrary().Client(client);
  // Numbers 53 and 58 come from the status record of the last complete image, the others from the
  // values set through this client. No request is sent, and a number never set gives 0, still with
  // the result 1.
  if (number == 53) {
    *value = state->last_record[camproto::status::kSensor];
  } else if (number == 58) {
    *value = state->last_record[camproto::status::kZoomFlag];
  } else {
    const auto found = state->parameters.find(number);
    *value = found == state->parameters.end() ? 0 : found->second;
  }
  return 1;
}

int SetQV0400Register(int client, std::uint8_t reg, std::uint8_t* value) {
  // The caller provides two bytes, which go out behind the register number in the order given.
  const std::uint8_t payload[3] = {reg, value[0], value[1]};
  return PutFile(client, camproto::kFileRegisterSet, payload);
}

int GetQV0400Register(int client, std::uint8_t reg, std::uint8_t* value) {
  const std::uint8_t payload[1] = {reg};
  // Reading takes two exchanges: the first tells the camera which register is meant, the second
  // fetches its value. If either is refused, the caller's bytes stay untouched.
  if (PutFile(client, camproto::kFileRegisterSelect, payload) == 0) return 0;
  const auto bytes = GetFile(*TheLibrary().Client(client), camproto::kFileRegisterGet);
  if (!bytes || bytes->size() < 2) return 0;
  value[0] = (*bytes)[0];
  value[1] = (*bytes)[1];
  return 1;
}

int SetSingleCapture(int client, int on) {
  // Any non-zero value is sent as 1.
  const std::uint8_t payload[1] = {static_cast<std::uint8_t>(on != 0 ? 1 : 0)};
  return PutFile(client, camproto::kFileSingleCaptureSet, payload);
}

int GetSingleCapture(int client) {
  const auto bytes = GetFile(*TheLibrary().Client(client), camproto::kFileSingleCaptureGet);
  // A refusal and an empty answer also give 0, so the result does not tell them from a capture
  // mode that is off.
  return bytes && !bytes->empty() && (*bytes)[0] != 0 ? 1 : 0;
}

// The file has no content; writing it is the command itself.
int TriggerSingleCapture(int client) { return PutFile(client, camproto::kFileSingleCaptureTrigger, {}); }

int SetCalibrateFlash(int client) { return PutFile(client, camproto::kFileCalibrateFlash, {}); }

int GetCalibrationNumber(int client) {
  const auto bytes = GetFile(*TheLibrary().Client(client), camproto::kFileCalibrationNumber);
  // The number takes four bytes, highest first: 00 00 01 02 gives 258. A shorter or refused answer
  // gives 0.
  if (!bytes || bytes->size() < 4) return 0;
  return static_cast<int>(camproto::GetBigEndian32(*bytes, 0));
}

void SetAllocateFunction(QV0400F::AllocateCallback callback) { TheLibrary().allocate = callback; }
void SetDeallocateFunction(QV0400F::DeallocateCallback callback) { TheLibrary().deallocate = callback; }
// SeeReinitFlag loads this pointer each time it fires, and a null pointer turns the notice off.
void SetReinitedFunction(QV0400F::ReinitedCallback callback) { TheLibrary().reinited = callback; }

// Applies to exchanges started from now on; those already running keep the limits they copied.
void SetTimeBoundsForTesting(const TimeBounds& bounds) { TheLibrary().SetBounds(bounds); }

}  // namespace kd::camlib

namespace kd {

// The names are compared exactly, with their leading underscore, and an unknown one gives null.
// The address has lost its type, so the caller must cast it back to the very signature of that
// entry before calling.
void* CamlibResolve(std::string_view export_name) {
  using namespace camlib;
  struct Export {
    std::string_view name;
    void* address;
  };
  // Built once, on the first call. Entries bound to Unused resolve to an address like the others
  // and fail only when called.
  static const Export kExports[] = {
      {"_CreateClient", reinterpret_cast<void*>(&CreateClient)},
      {"_DestroyClient", reinterpret_cast<void*>(&DestroyClient)},
      {"_MaxClients", reinterpret_cast<void*>(&Unused<3>)},
      {"_GetLastClientError", reinterpret_cast<void*>(&Unused<4>)},
      {"_SetClientIp", reinterpret_cast<void*>(&SetClientIp)},
      {"_GetClientIp", reinterpret_cast<void*>(&Unused<6>)},
      {"_SetClientPort", reinterpret_cast<void*>(&Unused<7>)},
      {"_GetClientPort", reinterpret_cast<void*>(&Unused<8>)},
      {"_SetClientTimeout", reinterpret_cast<void*>(&Unused<9>)},
      {"_GetClientTimeout", reinterpret_cast<void*>(&Unused<10>)},
      {"_SetQV0400Register", reinterpret_cast<void*>(&SetQV0400Register)},
      {"_GetQV0400Register", reinterpret_cast<void*>(&GetQV0400Register)},
      {"_TriggerSingleCapture", reinterpret_cast<void*>(&TriggerSingleCapture)},
      {"_GetSingleCapture", reinterpret_cast<void*>(&GetSingleCapture)},
      {"_SetSingleCapture", reinterpret_cast<void*>(&SetSingleCapture)},
      {"_SetCalibrateFlash", reinterpret_cast<void*>(&SetCalibrateFlash)},
      {"_GetCalibrationNumber", reinterpret_cast<void*>(&GetCalibrationNumber)},
      {"_GetImage", reinterpret_cast<void*>(&Unused<18>)},
      {"_GetImage2", reinterpret_cast<void*>(&Unused<19>)},
      {"_GetWindowImage", reinterpret_cast<void*>(&GetWindowImage)},
      {"_GetWindowImageQ", reinterpret_cast<void*>(&GetWindowImageQ)},
      {"_GetDefaultImage", reinterpret_cast<void*>(&GetDefaultImage)},
      {"_SetQV0400Parameter", reinterpret_cast<void*>(&SetQV0400Parameter)},
      {"_GetQV0400Parameter", reinterpret_cast<void*>(&GetQV0400Parameter)},
      {"_FactoryDefault", reinterpret_cast<void*>(&Unused<25>)},
      {"_Permanently", reinterpret_cast<void*>(&Unused<26>)},
      {"_UpdateVersion", reinterpret_cast<void*>(&UpdateVersion)},
      {"_Model", reinterpret_cast<void*>(&Model)},
      {"_Version", reinterpret_cast<void*>(&Version)},
      {"_Revision", reinterpret_cast<void*>(&Unused<30>)},
      {"_Mini", reinterpret_cast<void*>(&Mini)},
      {"_SetCustomMode", reinterpret_cast<void*>(&Unused<32>)},
      {"_GetCustomMode", reinterpret_cast<void*>(&Unused<33>)},
      {"_SetClientBuffer", reinterpret_cast<void*>(&SetClientBuffer)},
      {"_SetAllocateFunction", reinterpret_cast<void*>(&SetAllocateFunction)},
      {"_SetDeallocateFunction", reinterpret_cast<void*>(&SetDeallocateFunction)},
      {"_SetReinitedFunction", reinterpret_cast<void*>(&SetReinitedFunction)},
      {"_FindCameras", reinterpret_cast<void*>(&Unused<38>)},
      {"_GetCameras", reinterpret_cast<void*>(&Unused<39>)},
      {"_SetCameraIp", reinterpret_cast<void*>(&Unused<40>)},
      {"_GetLastSetError", reinterpret_cast<void*>(&Unused<41>)},
      {"_DefineOnReceivePacket", reinterpret_cast<void*>(&Unused<42>)},
      {"_DefineOnSendAck", reinterpret_cast<void*>(&Unused<43>)},
      {"_DefineInfoSetRegister", reinterpret_cast<void*>(&Unused<44>)},
      {"_DefineInfoGetRegister", reinterpret_cast<void*>(&Unused<45>)},
      {"_GetIrisStatus", reinterpret_cast<void*>(&GetIrisStatus)},
      {"_CheckCamera", reinterpret_cast<void*>(&Unused<47>)},
      {"_IsBlackWhite", reinterpret_cast<void*>(&Unused<48>)},
      {"_GetMac", reinterpret_cast<void*>(&GetMac)},
      {"_GetMotionArray", reinterpret_cast<void*>(&Unused<50>)},
      {"_GetLastPacket", reinterpret_cast<void*>(&GetLastPacket)},
      {"_GetSockets", reinterpret_cast<void*>(&Unused<52>)},
      {"_SetAuxIO", reinterpret_cast<void*>(&Unused<53>)},
      {"_GetAuxIO", reinterpret_cast<void*>(&Unused<54>)},
  };
  for (const Export& entry : kExports) {
    if (entry.name == export_name) return entry.address;
  }
  return nullptr;
}

}  // namespace kd
