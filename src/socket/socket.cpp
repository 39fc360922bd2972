/*
 * Works out where the engine's socket lies for an app home, and checks that this user owns both
 * ends of the way there. The folder is checked by path, and the connected process by its
 * descriptor once a connection exists. Each check returns nothing on success and otherwise the
 * text of the refusal or system error.
 */
#include "socket/socket.hpp"

#include "error_text/error_text.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace engine_socket {

namespace {

// Links are resolved so that two spellings of one home lead to the same socket. A home that cannot
// be resolved, such as one not made yet, falls back to its absolute path, then to the path as
// given.
std::filesystem::path resolved_home(const std::filesystem::path& home) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(home, ec);
  if (!ec) return canonical;
  auto absolute = std::filesystem::absolute(home, ec);
  if (!ec) return absolute;
  return home;
}

// A process's user id does not change while it runs (the shell never changes it): asked once, not
// twice for every engine call.
uid_t own_user() {
  static const uid_t uid = ::getuid();
  return uid;
}

}  // namespace

std::string belongs_to_someone_else(const std::filesystem::path& folder) {
  return "The engine's socket folder " + folder.string() + " belongs to someone else.";
}

// Only the digest's first 8 bytes are used, each as two hex digits with the high half first (0xA7
// gives "a7"). The path's length therefore does not grow with the home's, which matters because
// Linux limits a socket address to 108 bytes.
std::filesystem::path engine_socket_path(const std::filesystem::path& app_home) {
  const std::string bytes = resolved_home(app_home).native();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string digits;
  for (std::size_t i = 0; i < 8; ++i) {
    digits += hex[digest[i] >> 4];
    digits += hex[digest[i] & 0xF];
  }
  return "/tmp/tovra-" + std::to_string(::getuid()) + "/" + digits + ".sock";
}

std::expected<void, std::string> check_socket_folder(const std::filesystem::path& socket_path) {
  return check_folder(socket_path.parent_path());
}

std::expected<void, std::string> check_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  // lstat does not follow a link, so a link standing in the folder's place fails the directory
  // test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(error_text::of_errno(errno));
  }
  // Any permission for group or others refuses the folder: 0700 passes, while 0750 leaves 0050
  // under the mask.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & 0077) != 0 || info.st_uid != own_user())
    return std::unexpected(belongs_to_someone_else(folder));
  return {};
}

std::string peer_is_someone_else(const std::filesystem::path& socket_path, std::optional<std::uint32_t> uid,
                                 std::optional<std::int32_t> pid) {
  std::string who = "The process";
  if (pid) who.append(" ").append(std::to_string(*pid));
  who += " at the engine's socket " + socket_path.string();
  if (!uid) return who + " could not be identified, so it is taken for someone else.";
  return who + " runs as user " + std::to_string(*uid) + ", not as this user.";
}

std::expected<void, std::string> check_peer(int fd, const std::filesystem::path& socket_path) {
  // The kernel supplies these credentials, not the peer. Another user is refused even when it is
  // root, unless the shell runs as root too.
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return std::unexpected(peer_is_someone_else(socket_path, std::nullopt, std::nullopt));
  if (peer.uid != own_user()) return std::unexpected(peer_is_someone_else(socket_path, peer.uid, peer.pid));
  return {};
}

}  // namespace engine_socket
