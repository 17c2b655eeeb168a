// The texts a run shows about the target: the screen's guidance, and the
// outcome lines that scripts share with it.
#pragma once

#include <string_view>

namespace tintwell {

// One sentence split over two elements, so the order matters. The array's length comes from its
// initializers; a comma lost between two literals would silently join them into one line.
inline constexpr std::string_view kMissingTarget[] = {
    "VORLUND.EXE must be in the current drive and directory",
    "and it may not be marked read-only, system, or hidden.",
};
// The limit is spelled out as text, so nothing here keeps it in step with a limit tested in code.
inline constexpr std::string_view kTooLarge[] = {
    "VORLUND.EXE is larger than 60,001 bytes and can't be loaded.",
};
inline constexpr std::string_view kMissingSignature[] = {
    "Tintwell can't find the signature string in VORLUND.EXE.",
    "",
    "If you have compressed it with LZEXE or PKLITE, you must decompress",
    "it before you can use Tintwell.  You may recompress it afterward.",
    "",
    "If you haven't compressed the VORLUND.EXE file, it has probably been",
    "corrupted.  Simply copy your original VORLUND.EXE file over the corrupted",
    "one and try again.",
    "",
    "If neither of these procedures works, please call or write me (Kestlow)",
    "for assistance.  Vorlund's last help screen shows how I can be reached.",
    "Type \"vorlund/h\" and press a key twice to get to the last screen.  Thanks.",
};
inline constexpr std::string_view kInvalidData[] = {
    "Configuration data is invalid. Get fresh copy of Vorlund.",
};
inline constexpr std::string_view kReadError[] = {
    "Error reading VORLUND.EXE.",
};
// The outcome lines are plain NUL-terminated pointers, which C stdio can print with %s; a
// string_view would need its length passed along.
inline constexpr const char* kSavedInPlace = "Saved VORLUND.EXE.";
// The backup's name is fixed in the text and has to agree with the name the save gives it.
inline constexpr const char* kSavedKeeping =
    "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.";
inline constexpr const char* kAlreadySet = "VORLUND.EXE already has these colors.";

}  // namespace tintwell
