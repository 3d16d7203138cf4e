// The update manifest: a small JSON document naming the newest release and, per platform, where
// its archive is, the archive's SHA-256 digest and its detached Ed25519 signature.
//
//   {"version": "0.8.0",
//    "assets": {"linux-x86_64": {"url": "https://…/tessaly-0.8.0-linux-x86_64.zip",
//                                "sha256": "<64 hex digits>", "signature": "<base64>",
//                                "size": <bytes>}}}
//
// Other keys are ignored, so older readers accept manifests with fields they do not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::update {

// The most of a manifest body that is read: its first JSON value must end within this.
inline constexpr size_t kManifestMaxBytes = 1 << 20;

struct Asset {
  std::string url;
  std::string sha256;      // hexadecimal, either case, may carry surrounding white space
  std::string signature;   // base64 of the 64-byte Ed25519 signature of the archive's bytes
  std::uint64_t size = 0;  // the archive's length in bytes; 0 when the manifest names none
};

struct Manifest {
  std::string version;
  std::map<std::string, Asset, std::less<>> assets;  // by platform key (appdir::AssetKey)
};

// What a check returns when a newer version can be downloaded for this platform.
struct Update {
  std::string version;
  Asset asset;
};

// Decodes the first JSON value of body (anything after it is ignored). Fails with
// "decode manifest: <cause>" when body holds no complete value, the value is not an object, or a
// known field has the wrong type (a size must be a whole number of bytes). A missing version is no
// decoding error (see SelectUpdate).
[[nodiscard]] core::Result<Manifest> DecodeManifest(std::string_view body);

// The update a decoded manifest offers to a program at runningVersion on the platform assetKey:
// "manifest missing version" when the version is empty, "manifest version <%q of it> is not a
// version number like 1.2.3" when ParseVersionStrict refuses it; nothing when it is not newer
// than runningVersion (CompareVersions), or when assets has no entry for assetKey, or it has an
// empty url.
[[nodiscard]] core::Result<std::optional<Update>> SelectUpdate(const Manifest& manifest,
                                                               std::string_view runningVersion,
                                                               std::string_view assetKey);

}  // namespace tessaly::update
