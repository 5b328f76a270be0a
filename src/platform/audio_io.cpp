#include "platform/audio_io.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/playback_target.h"

namespace mv::platform {
namespace {
constexpr std::string_view kNoAnswer = "the sound server did not answer in time";
}  // namespace

// One connection to the sound server, with the thread that serves it. It lasts while
// anything holds it (an endpoint, a stream); the next call after that connects anew.
// Every libpulse call outside the server thread's own callbacks runs with the
// connection's lock held. A wait for the server may have a deadline (ServerDeadline):
// past it, the wait gives up and what it waited for never reaches its caller.
class AudioLibrary {
 public:
  static std::expected<std::shared_ptr<AudioLibrary>, std::string> acquire(ServerDeadline deadline = {}) {
    // Never destroyed: a thread may still be connecting when the program ends.
    struct Current {
      std::timed_mutex mutex;
      std::weak_ptr<AudioLibrary> library;
    };
    static Current& current = *new Current;
    std::unique_lock lock(current.mutex, std::defer_lock);
    if (!deadline) {
      lock.lock();
    } else if (!lock.try_lock_until(*deadline)) {
      return std::unexpected(std::string(kNoAnswer));
    }
    if (auto live = current.library.lock()) {
      if (live->connected()) return live;
    }
    auto library = std::shared_ptr<AudioLibrary>(new AudioLibrary);
    if (auto error = library->connect(deadline); !error.empty()) return std::unexpected(error);
    current.library = library;
    return library;
  }

  ~AudioLibrary() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }
  AudioLibrary(const AudioLibrary&) = delete;
  AudioLibrary& operator=(const AudioLibrary&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Holds the server thread's lock for a scope.
  class Lock {
   public:
    explicit Lock(const AudioLibrary& library) : loop_(library.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Runs an operation and waits for it, until the deadline if there is one; call with
  // the lock held. Whether it completed; one that did not is cancelled, so its callback
  // never runs.
  bool wait_for(pa_operation* operation, ServerDeadline deadline = {}) const {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (!wait(deadline)) pa_operation_cancel(operation);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
  }

  // With the lock held: waits for the server thread's next signal, or the deadline;
  // false once the deadline has passed.
  bool wait(ServerDeadline deadline) const {
    if (!deadline) {
      pa_threaded_mainloop_wait(loop_);
      return true;
    }
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // The server thread signals at the deadline too (both clocks are the monotonic one).
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
    pa_time_event* alarm = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(usec),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_threaded_mainloop_wait(loop_);
    if (alarm != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(alarm);
    return true;
  }

  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  AudioLibrary() = default;

  bool connected() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // The error text, or empty once connected.
  std::string connect(ServerDeadline deadline) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return "the sound server's event loop could not be made";
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Marovane Radio");
    if (context_ == nullptr) return "the sound server's context could not be made";
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return last_error();
    if (pa_threaded_mainloop_start(loop_) < 0) return "the sound server's thread could not be started";
    Lock lock(*this);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return last_error();
      if (!wait(deadline)) return std::string(kNoAnswer);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

namespace {

struct ListRequest {
  const AudioLibrary* library;
  std::shared_ptr<AudioLibrary> owner;
  std::vector<AudioEndpoint> endpoints;
};

template <typename Info>
void add_endpoint(ListRequest& request, const Info& info, AudioDirection direction) {
  AudioEndpoint endpoint;
  endpoint.library = request.owner;
  endpoint.id = info.name != nullptr ? info.name : "";
  endpoint.name = info.description != nullptr ? info.description : endpoint.id;
  endpoint.direction = direction;
  endpoint.sample_rate = info.sample_spec.rate;
  endpoint.channels = info.sample_spec.channels;
  request.endpoints.push_back(std::move(endpoint));
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto& request = *static_cast<ListRequest*>(user);
  if (eol != 0 || info == nullptr) {
    pa_threaded_mainloop_signal(request.library->loop(), 0);
    return;
  }
  add_endpoint(request, *info, AudioDirection::Render);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto& request = *static_cast<ListRequest*>(user);
  if (eol != 0 || info == nullptr) {
    pa_threaded_mainloop_signal(request.library->loop(), 0);
    return;
  }
  // A sink's monitor is no microphone: the desktop does not list it either.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  add_endpoint(request, *info, AudioDirection::Capture);
}

struct DefaultsRequest {
  const AudioLibrary* library;
  std::string sink;
  std::string source;
};

void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto& request = *static_cast<DefaultsRequest*>(user);
  if (info != nullptr) {
    request.sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    request.source = info->default_source_name != nullptr ? info->default_source_name : "";
  }
  pa_threaded_mainloop_signal(request.library->loop(), 0);
}

// Every endpoint of the server as it is now: capture first, then render.
std::expected<std::vector<AudioEndpoint>, std::string> read_endpoints(const std::shared_ptr<AudioLibrary>& library,
                                                                      ServerDeadline deadline = {}) {
  ListRequest request{library.get(), library, {}};
  AudioLibrary::Lock lock(*library);
  if (!library->wait_for(pa_context_get_source_info_list(library->context(), on_source, &request), deadline) ||
      !library->wait_for(pa_context_get_sink_info_list(library->context(), on_sink, &request), deadline)) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::unexpected(std::string(kNoAnswer));
    return std::unexpected(library->last_error());
  }
  return std::move(request.endpoints);
}

std::expected<std::shared_ptr<AudioLibrary>, std::string> library_for(const AudioEndpoint& endpoint) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  return endpoint.library;
}

template <typename Sample>
constexpr pa_sample_format_t pulse_format() {
  return std::is_same_v<Sample, float> ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
}

// The voice engine's rate: every stream runs at it.
constexpr std::uint32_t kVoiceRate = 48000;

// Bytes of `ms` milliseconds of audio in that format.
std::uint32_t bytes_for(const pa_sample_spec& spec, std::uint32_t ms) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &spec));
}

// The playback buffer the server keeps for us, and the piece it asks for at a time:
// low enough for a radio, high enough that a busy machine does not underrun (measured
// on the test server: 30 ms cost 10 ms of mouth-to-ear delay and saved no underrun).
// Asked in 5 ms pieces, a writer of 10 ms blocks answers the request that makes room
// for a whole block, with about 10 ms still buffered (the server keeps part of the
// target in the device).
constexpr std::uint32_t kPlaybackTargetMs = 20;
constexpr std::uint32_t kPlaybackRequestMs = 5;
// A stream that ran dry waits for this much before it plays on (a writer's block): with
// none it would play on through the gap, its read position running ahead, and the
// server would skip that much of what is written next.
constexpr std::uint32_t kPlaybackPrebufferMs = 10;
// A stream that runs dry (its writer fell behind, or the server stalled) keeps 5 ms
// more, up to 50 ms in all, and gives a step back after 30 s without running dry: a
// busy spell costs delay while it lasts, not for the rest of the session.
constexpr std::uint32_t kPlaybackStepMs = 5;
constexpr std::uint32_t kPlaybackMostMs = 50;
constexpr auto kPlaybackQuietSpell = std::chrono::seconds(30);
constexpr std::uint32_t kCaptureFragmentMs = 10;

template <typename Sample>
pa_sample_spec spec_for(const StreamConfig& config) {
  pa_sample_spec spec{};
  spec.format = pulse_format<Sample>();
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  return spec;
}

// One stream of the server and its life: made, connected corked by its owner (who sets
// the direction's callbacks first), started, ended by the server (reported once through
// the error callback), and torn down so that no callback runs once the destructor
// returns.
class ServerStream {
 public:
  ServerStream(std::shared_ptr<AudioLibrary> library, ErrorCallback ended)
      : library_(std::move(library)), ended_(std::move(ended)) {}
  ~ServerStream() {
    if (stream_ == nullptr) return;
    AudioLibrary::Lock lock(*library_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  const AudioLibrary& library() const { return *library_; }
  pa_stream* get() const { return stream_; }

  // With the lock held.
  std::expected<void, std::string> make(const pa_sample_spec& spec, const char* name) {
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("the device's format is not usable"));
    stream_ = pa_stream_new(library_->context(), name, &spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(library_->last_error());
    pa_stream_set_state_callback(stream_, &ServerStream::on_state, this);
    return {};
  }

  // With the lock held, after connecting: waits until the server has the stream ready.
  std::expected<void, std::string> wait_ready() {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        connected_ = true;
        return {};
      }
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(library_->last_error());
      pa_threaded_mainloop_wait(library_->loop());
    }
  }

  // With the lock held.
  bool ready() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

  bool failed() const { return failed_.load(std::memory_order_acquire); }

  std::string device_id() const {
    if (stream_ == nullptr) return {};
    AudioLibrary::Lock lock(*library_);
    const char* name = pa_stream_get_device_name(stream_);  // none unless the stream is ready
    return name != nullptr ? name : "";
  }

  // On the server thread: reports once that the stream has ended for good.
  void end(std::string_view text) {
    if (!failed_.exchange(true, std::memory_order_acq_rel) && ended_) ended_(text);
  }

  std::expected<void, std::string> start() {
    AudioLibrary::Lock lock(*library_);
    if (!ready()) return std::unexpected(std::string("the device has gone"));
    library_->wait_for(pa_stream_cork(stream_, 0, &ServerStream::on_corked, library_->loop()));
    return {};
  }

 private:
  // On the server thread: a stream that was ready and is no longer good has been ended
  // by the server (our own disconnect clears this callback first); then wake whoever
  // waits under the lock.
  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<ServerStream*>(user);
    if (self->connected_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
      self->end(pa_strerror(pa_context_errno(self->library_->context())));
    pa_threaded_mainloop_signal(self->library_->loop(), 0);
  }
  static void on_corked(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  std::shared_ptr<AudioLibrary> library_;
  ErrorCallback ended_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // with the lock held: the stream has been ready
  std::atomic<bool> failed_{false};
};

// The server may move our streams: when their device goes, to the one the desktop
// falls back on, as it does for every other program.
constexpr auto kStreamFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);

template <typename Sample>
class PulseInput final : public DeviceStream {
 public:
  using Data = std::function<void(std::span<const Sample>)>;

  PulseInput(std::shared_ptr<AudioLibrary> library, Data data, ErrorCallback ended)
      : data_(std::move(data)), server_(std::move(library), std::move(ended)) {}
  ~PulseInput() override {
    AudioLibrary::Lock lock(server_.library());
    forget_move_check();
  }
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  std::expected<void, std::string> connect(const AudioEndpoint& endpoint, const StreamConfig& config) {
    const pa_sample_spec spec = spec_for<Sample>(config);
    AudioLibrary::Lock lock(server_.library());
    if (auto made = server_.make(spec, "radio microphone"); !made) return made;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = bytes_for(spec, kCaptureFragmentMs);
    pa_stream_set_read_callback(server_.get(), &PulseInput::on_read, this);
    pa_stream_set_moved_callback(server_.get(), &PulseInput::on_moved, this);
    if (pa_stream_connect_record(server_.get(), endpoint.id.c_str(), &attr, kStreamFlags) < 0)
      return std::unexpected(server_.library().last_error());
    return server_.wait_ready();
  }

  std::expected<void, std::string> start() override { return server_.start(); }
  bool failed() const override { return server_.failed(); }
  std::string device_id() const override { return server_.device_id(); }

 private:
  // On the server thread: hands over the recorded fragment where the server keeps it.
  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    for (;;) {
      const void* buffer = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &buffer, &size) < 0 || size == 0) return;
      // A hole (no data) is dropped like the rest.
      if (buffer != nullptr)
        self->data_(std::span<const Sample>(static_cast<const Sample*>(buffer), size / sizeof(Sample)));
      pa_stream_drop(stream);
    }
  }

  // On the server thread, when the server has moved the stream (its device went): a
  // sink's monitor is no microphone, and one that is left as the only source would give
  // the radio its own speaker to transmit. Such a move ends the stream instead.
  static void on_moved(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    self->forget_move_check();
    self->move_check_ = pa_context_get_source_info_by_index(
        pa_stream_get_context(stream), pa_stream_get_device_index(stream), &PulseInput::on_moved_to, self);
  }

  static void on_moved_to(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    if (eol != 0 || info == nullptr) {
      // The answer is complete and the operation ends on its own; cancelling it from
      // inside its own callback would not be safe.
      if (self->move_check_ != nullptr) pa_operation_unref(self->move_check_);
      self->move_check_ = nullptr;
      return;
    }
    if (info->monitor_of_sink == PA_INVALID_INDEX) return;
    if (pa_operation* corked = pa_stream_cork(self->server_.get(), 1, nullptr, nullptr)) pa_operation_unref(corked);
    self->server_.end("the microphone went and only a speaker's monitor is left");
  }

  // With the lock held, outside the check's own callback: no answer about a move
  // reaches this stream any more.
  void forget_move_check() {
    if (move_check_ == nullptr) return;
    pa_operation_cancel(move_check_);
    pa_operation_unref(move_check_);
    move_check_ = nullptr;
  }

  Data data_;
  pa_operation* move_check_ = nullptr;  // with the lock held: the look at where a move went
  ServerStream server_;  // last: torn down first, so no callback outlives data_
};

template <typename Sample>
Sample from_i16(std::int16_t sample) {
  if constexpr (std::is_same_v<Sample, float>) {
    return static_cast<float>(sample) * 0x1p-15f;
  } else {
    return sample;
  }
}

template <typename Sample>
class PulseOutput final : public OutputStream {
 public:
  PulseOutput(std::shared_ptr<AudioLibrary> library, std::function<void(std::size_t)> wants_audio,
              ErrorCallback ended, StreamClock clock)
      : wants_audio_(std::move(wants_audio)),
        clock_(clock ? std::move(clock) : StreamClock([] { return std::chrono::steady_clock::now(); })),
        server_(std::move(library), std::move(ended)) {}

  std::expected<void, std::string> connect(const AudioEndpoint& endpoint, const StreamConfig& config) {
    spec_ = spec_for<Sample>(config);
    AudioLibrary::Lock lock(server_.library());
    if (auto made = server_.make(spec_, "radio speaker"); !made) return made;
    target_.emplace(bytes_for(spec_, kPlaybackTargetMs), bytes_for(spec_, kPlaybackStepMs),
                    bytes_for(spec_, kPlaybackMostMs), kPlaybackQuietSpell);
    attr_.maxlength = static_cast<std::uint32_t>(-1);
    attr_.tlength = target_->current();
    // Plays once a block is there, at the start and again after running dry.
    attr_.prebuf = bytes_for(spec_, kPlaybackPrebufferMs);
    attr_.minreq = bytes_for(spec_, kPlaybackRequestMs);
    attr_.fragsize = static_cast<std::uint32_t>(-1);
    pa_stream_set_write_callback(server_.get(), &PulseOutput::on_write, this);
    pa_stream_set_underflow_callback(server_.get(), &PulseOutput::on_underflow, this);
    if (pa_stream_connect_playback(server_.get(), endpoint.id.c_str(), &attr_, kStreamFlags, nullptr, nullptr) < 0)
      return std::unexpected(server_.library().last_error());
    return server_.wait_ready();
  }

  std::expected<void, std::string> start() override { return server_.start(); }
  bool failed() const override { return server_.failed(); }
  std::string device_id() const override { return server_.device_id(); }

  std::size_t writable() override {
    AudioLibrary::Lock lock(server_.library());
    if (!server_.ready()) return 0;
    const std::size_t bytes = pa_stream_writable_size(server_.get());
    if (bytes == static_cast<std::size_t>(-1)) return 0;
    return bytes / sizeof(Sample);
  }

  std::size_t target() override {
    AudioLibrary::Lock lock(server_.library());
    if (!server_.ready()) return 0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(server_.get());
    return attr != nullptr ? attr->tlength / sizeof(Sample) : 0;
  }

  std::expected<void, std::string> write(std::span<const std::int16_t> samples) override {
    AudioLibrary::Lock lock(server_.library());
    if (!server_.ready()) return std::unexpected(std::string("the device has gone"));
    while (!samples.empty()) {
      void* buffer = nullptr;
      std::size_t size = samples.size() * sizeof(Sample);
      if (pa_stream_begin_write(server_.get(), &buffer, &size) < 0 || buffer == nullptr)
        return std::unexpected(server_.library().last_error());
      const std::size_t n = std::min(size / sizeof(Sample), samples.size());
      if (n == 0) {
        pa_stream_cancel_write(server_.get());
        return std::unexpected(std::string("the sound server gave no room to write"));
      }
      std::transform(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), static_cast<Sample*>(buffer),
                     from_i16<Sample>);
      if (pa_stream_write(server_.get(), buffer, n * sizeof(Sample), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return std::unexpected(server_.library().last_error());
      samples = samples.subspan(n);
    }
    return {};
  }

 private:
  // On the server thread, each time the device wants more.
  static void on_write(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    self->retarget(stream, self->target_->asked(self->clock_()));
    const std::size_t bytes = pa_stream_writable_size(stream);
    if (bytes != static_cast<std::size_t>(-1)) self->wants_audio_(bytes / sizeof(Sample));
  }

  // On the server thread, when the buffer ran dry.
  static void on_underflow(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    self->retarget(stream, self->target_->ran_dry(self->clock_()));
  }

  // Asks the server for a new target; it answers on its own, nobody waits for it.
  void retarget(pa_stream* stream, std::uint32_t tlength) {
    if (tlength == attr_.tlength) return;
    attr_.tlength = tlength;
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attr_, nullptr, nullptr))
      pa_operation_unref(operation);
  }

  std::function<void(std::size_t)> wants_audio_;
  StreamClock clock_;
  pa_sample_spec spec_{};
  // With the server's lock held (connect, and its callbacks):
  pa_buffer_attr attr_{};
  std::optional<PlaybackTarget> target_;
  ServerStream server_;  // last: torn down first, so no callback outlives the rest
};

template <typename Stream, typename... Args>
auto build_stream(const AudioEndpoint& endpoint, const StreamConfig& config, AudioDirection want, Args&&... args)
    -> std::expected<std::unique_ptr<Stream>, std::string> {
  auto library = library_for(endpoint);
  if (!library) return std::unexpected(library.error());
  if (endpoint.direction != want)
    return std::unexpected(
        std::string(want == AudioDirection::Capture ? "the device cannot capture" : "the device cannot play"));
  if (config.channels == 0) return std::unexpected(std::string("a stream needs at least one channel"));
  auto stream = std::make_unique<Stream>(*library, std::forward<Args>(args)...);
  if (auto connected = stream->connect(endpoint, config); !connected) return std::unexpected(connected.error());
  return stream;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::F64:
      return "F64";
  }
  return "unknown";
}

std::expected<std::vector<AudioEndpoint>, std::string> list_endpoints(ServerDeadline deadline) {
  auto library = AudioLibrary::acquire(deadline);
  if (!library) return std::unexpected(library.error());
  return read_endpoints(*library, deadline);
}

std::optional<AudioEndpoint> default_endpoint(AudioDirection direction) {
  auto library = AudioLibrary::acquire();
  if (!library) return std::nullopt;
  DefaultsRequest defaults{library->get(), {}, {}};
  {
    AudioLibrary::Lock lock(**library);
    (*library)->wait_for(pa_context_get_server_info((*library)->context(), on_server, &defaults));
  }
  auto endpoints = read_endpoints(*library);
  if (!endpoints) return std::nullopt;
  const std::string& id = direction == AudioDirection::Capture ? defaults.source : defaults.sink;
  std::optional<AudioEndpoint> first;
  for (auto& endpoint : *endpoints) {
    if (endpoint.direction != direction) continue;
    if (endpoint.id == id) return std::move(endpoint);
    if (!first) first = endpoint;
  }
  // A server without a default of that direction (or a monitor as default source):
  // the first device of that direction stands in.
  return first;
}

std::expected<std::string, std::string> endpoint_name(const AudioEndpoint& endpoint) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  return endpoint.name;
}

std::expected<StreamConfig, std::string> default_config(const AudioEndpoint& endpoint, AudioDirection direction) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  if (endpoint.direction != direction)
    return std::unexpected(
        std::string(direction == AudioDirection::Capture ? "the device cannot capture" : "the device cannot play"));
  if (endpoint.sample_rate == 0 || endpoint.channels == 0)
    return std::unexpected(std::string("the device reports no format"));
  // The sound server converts rate and channels in its own thread, with no block of
  // delay of ours: streams run at the voice engine's rate, a microphone in mono.
  StreamConfig config;
  config.sample_rate = kVoiceRate;
  config.channels = direction == AudioDirection::Capture ? 1 : std::min<std::uint16_t>(endpoint.channels, 2);
  config.format = SampleFormat::F32;
  return config;
}

std::expected<std::unique_ptr<DeviceStream>, std::string> build_input_stream_f32(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const float>)> data,
    ErrorCallback error) {
  return build_stream<PulseInput<float>>(endpoint, config, AudioDirection::Capture, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<DeviceStream>, std::string> build_input_stream_i16(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const std::int16_t>)> data,
    ErrorCallback error) {
  return build_stream<PulseInput<std::int16_t>>(endpoint, config, AudioDirection::Capture, std::move(data),
                                                std::move(error));
}

std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const AudioEndpoint& endpoint,
                                                                              const StreamConfig& config,
                                                                              std::function<void(std::size_t)> wants_audio,
                                                                              ErrorCallback error, StreamClock clock) {
  switch (config.format) {
    case SampleFormat::F32:
      return build_stream<PulseOutput<float>>(endpoint, config, AudioDirection::Render, std::move(wants_audio),
                                              std::move(error), std::move(clock));
    case SampleFormat::I16:
      return build_stream<PulseOutput<std::int16_t>>(endpoint, config, AudioDirection::Render, std::move(wants_audio),
                                                     std::move(error), std::move(clock));
    default:
      return std::unexpected("speakers taking " + std::string(sample_format_name(config.format)));
  }
}

}  // namespace mv::platform
