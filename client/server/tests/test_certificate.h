#pragma once

#include <filesystem>
#include <string>

namespace kd {

// Writes a test CA ("root.pem"), a server certificate for IP 127.0.0.1 signed by it ("cert.pem") and
// the server's key encrypted with AES-256-CBC under `key_password` ("key.pem"); EC P-256 and SHA-256.
void WriteTestCertificates(const std::filesystem::path& folder, const std::string& key_password);

}  // namespace kd
