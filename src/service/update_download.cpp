#include "service/update_download.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/folders.h"
#include "platform/http.h"
#include "platform/process.h"

namespace mv::service {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The "content-length" header as an unsigned decimal number; none when absent or unreadable.
std::optional<std::uint64_t> announced_length(const platform::HttpHeaders& headers) {
  const platform::HttpHeader* header = platform::find_header(headers, "content-length");
  if (!header) return std::nullopt;
  std::string_view text = header->value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return length;
}

constexpr std::size_t kBlockBytes = 16 * 1024 * 1024;

// The body in memory, in blocks that never move: holding a file of the cap's size never
// takes more than the cap, where a growing vector would hold its old and its new buffer
// at once while it copies.
class ReceivedBytes {
 public:
  // The first block holds the announced length when there is one (the cap bounds it),
  // else 16 MiB; later blocks hold 16 MiB each.
  explicit ReceivedBytes(std::optional<std::uint64_t> announced)
      : next_block_(announced ? std::max<std::size_t>(1, static_cast<std::size_t>(*announced)) : kBlockBytes) {}

  // False when the memory for it cannot be had.
  bool append(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        Block block;
        try {
          block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(next_block_);
        } catch (const std::bad_alloc&) {
          return false;
        }
        block.capacity = next_block_;
        blocks_.push_back(std::move(block));
        next_block_ = kBlockBytes;
      }
      Block& last = blocks_.back();
      const std::size_t n = std::min(bytes.size(), last.capacity - last.used);
      std::memcpy(last.bytes.get() + last.used, bytes.data(), n);
      last.used += n;
      size_ += n;
      bytes = bytes.subspan(n);
    }
    return true;
  }

  std::uint64_t size() const { return size_; }

  std::vector<std::span<const std::uint8_t>> pieces() const {
    std::vector<std::span<const std::uint8_t>> out;
    for (const Block& b : blocks_) out.emplace_back(b.bytes.get(), b.used);
    return out;
  }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t next_block_;
  std::uint64_t size_ = 0;
};

// The whole body in memory, with progress reports while it arrives.
std::expected<ReceivedBytes, UpdateError> fetch(const std::string& url, ReportedPercent& reported,
                                                const std::function<void(float)>& progress) {
  platform::HttpOptions options;
  options.overall_timeout = std::chrono::seconds(600);
  options.connect_timeout = options.overall_timeout;
  const platform::HttpClient client(options);

  std::optional<ReceivedBytes> body;
  std::optional<std::uint64_t> announced;
  const auto on_head = [&](const platform::HttpStreamHead& head) {
    announced = announced_length(head.headers);
    // An absurd length ends the download instead of exhausting memory.
    if (announced && *announced > kMaxInstallerBytes) return false;
    body.emplace(announced);
    return true;
  };
  const auto on_chunk = [&](std::span<const std::byte> chunk) {
    // Nothing may be thrown back through the HTTP library: any failure stops the transfer.
    if (!body || chunk.size() > kMaxInstallerBytes - body->size() || !body->append(chunk)) return false;
    if (announced && *announced > 0) report_progress(reported, body->size(), *announced, progress);
    return true;
  };
  if (!client.stream_get(url, {}, on_head, on_chunk) || !body) return std::unexpected(UpdateError::network());
  return std::move(*body);
}

UpdateResult fetch_verify_save(std::string_view base, const Release& release, ReportedPercent& reported,
                               const std::function<void(float)>& progress, std::string_view public_key) {
  const std::string url = update_download_url(base, release.url);
  auto body = fetch(url, reported, progress);
  if (!body) return std::unexpected(body.error());
  // Nothing reaches the disk unless the trusted key signed it.
  const auto pieces = body->pieces();
  if (!verify_update_signature(pieces, release.signature, public_key)) {
    return std::unexpected(UpdateError::bad_signature());
  }
  const std::filesystem::path folder = platform::temp_folder() / update_folder_name(release.version);
  if (auto created = platform::create_private_folder(platform::temp_folder(), update_folder_name(release.version));
      !created) {
    return std::unexpected(UpdateError::install(created.error()));
  }
  const std::filesystem::path file = folder / update_file_name(url);
  if (auto saved = platform::save_program_file(file, pieces); !saved) {
    return std::unexpected(UpdateError::install(saved.error()));
  }
  return file;
}

}  // namespace

void download_update(std::string_view base, const Release& release, const UpdateReports& reports,
                     std::string_view public_key) {
  ReportedPercent reported;
  UpdateResult result = fetch_verify_save(base, release, reported, reports.progress, public_key);
  if (result) finish_progress(reported, reports.progress);
  if (reports.result) reports.result(std::move(result));
}

void download_update(const ApiClient& api, const Release& release, const UpdateReports& reports) {
  download_update(api.base, release, reports);
}

void report_progress(ReportedPercent& reported, std::uint64_t received, std::uint64_t announced,
                     const std::function<void(float)>& progress) {
  const float fraction = std::min(static_cast<float>(received) / static_cast<float>(announced), 1.0f);
  const auto percent = static_cast<std::int32_t>(fraction * 100.0f);
  if (percent == reported.value) return;
  reported.value = percent;
  if (progress) progress(fraction);
}

void finish_progress(ReportedPercent& reported, const std::function<void(float)>& progress) {
  if (reported.value == 100) return;
  reported.value = 100;
  if (progress) progress(1.0f);
}

std::string update_download_url(std::string_view base, std::string_view url) {
  if (url.starts_with("http")) return std::string(url);
  std::string joined(base);
  joined += url;
  return joined;
}

std::string update_file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // "." and ".." are made of allowed characters but name the folder itself or its parent.
  const bool usable = !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  });
  return usable ? std::string(name) : "radio-update";
}

std::string update_folder_name(std::string_view version) {
  std::string folder = "radio-update-";
  for (char c : version) {
    if (is_ascii_alnum(c) || c == '.') folder.push_back(c);
  }
  return folder;
}

}  // namespace mv::service
