#pragma once
// Where the engine listens, and whether the folder that holds its socket can be trusted.
// (Named engine_socket: a namespace "socket" would clash with the POSIX function.)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace engine_socket {

// "/tmp/tovra-<uid>/<16 hex digits>.sock", the digits from SHA-256 of the resolved app home.
std::filesystem::path engine_socket_path(const std::filesystem::path& app_home);

// Refuses a socket folder that could belong to someone else; a missing folder passes (the
// connection attempt then fails and is retried).
std::expected<void, std::string> check_socket_folder(const std::filesystem::path& socket_path);
// The same check on the folder itself, for a caller that keeps it at hand.
std::expected<void, std::string> check_folder(const std::filesystem::path& folder);

// After connecting: the process at the other end must run as our own user.
std::expected<void, std::string> check_peer(int fd, const std::filesystem::path& socket_path);

std::string belongs_to_someone_else(const std::filesystem::path& folder);
// The refusal of a peer that is not our own user names the peer: its process and its user.
std::string peer_is_someone_else(const std::filesystem::path& socket_path, std::optional<std::uint32_t> uid,
                                 std::optional<std::int32_t> pid);

}  // namespace engine_socket
