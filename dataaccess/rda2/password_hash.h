#pragma once

#include <string>

// Database users' passwords are kept only as salted PBKDF2-SHA256 hashes, in the
// form "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
namespace tarvex::rda2 {

// Iterations for new hashes.
inline constexpr int kRdaPasswordIterations = 100000;

// The stored form of the password under the salt (any bytes, at least 8).
std::string HashRdaPassword(const std::string& password, const std::string& salt, int iterations);
// Whether the password matches a stored form; false for a malformed one.
bool VerifyRdaPassword(const std::string& password, const std::string& stored);

}  // namespace tarvex::rda2
