/*
 * Runs the command line of the publishing tool: RunPublishCommand picks a handler by the first
 * argument, and the handler parses its options, does the work and returns the exit code. Pack is
 * the longest path: it reads the folders, keeps the changed files, builds, signs, scans, writes
 * and, when signed, judges the result. That order matters, because the signature changes the
 * bytes, the file name carries their MD5, and a package that fails the scan must not be written.
 * Handlers receive the full argument list, command included, and share no state.
 */
#include "publish/PublishCommands.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "publish/CredentialsFile.h"
#include "publish/LocalFiles.h"
#include "publish/PackageBuild.h"
#include "publish/PackageScan.h"
#include "publish/PackageSigning.h"
#include "publish/PackageVerdict.h"
#include "publish/PublishNameFold.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the package or the input breaks a rule
constexpr int kExitUsage = 2;

// The time every packed entry carries when neither --mtime nor
// SOURCE_DATE_EPOCH names one: 2000-01-01 00:00:00.
constexpr int64_t kDefaultPackTime = 946684800;

const char kUsage[] =
    "usage:\n"
    "  autoupdate-publish keygen --out KEYFILE\n"
    "  autoupdate-publish pack --name NAME --new FOLDER [--old FOLDER] --key KEYFILE [--out-dir DIR]\n"
    "                          [--mtime SECONDS] [--unsigned]\n"
    "  autoupdate-publish sign --name NAME --key KEYFILE [--out-dir DIR] ARCHIVE\n"
    "  autoupdate-publish verify [--keys KEY;KEY...] PACKAGE...\n"
    "  autoupdate-publish credentials (--app-key TEXT | --app-key-file FILE)\n"
    "                          (--sign-secret TEXT | --sign-secret-file FILE) [--aes-key HEX32] --out FILE\n";

// Options of the form "--name value" and flags; the rest are operands.
struct Options {
    // An option may be given more than once: its values are kept in order, Get answers with the
    // last one, and Verify reads all of its lists. ParseOptions creates a key by pushing a value,
    // so back() in Get does not meet an empty vector.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> flags;
    std::vector<std::string> operands;

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Get(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second.back();
    }
    bool Flag(const std::string& name) const {
        for (const std::string& flag : flags) {
            if (flag == name) return true;
        }
        return false;
    }
};

bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                  const std::vector<std::string>& flagNames, Options& options) {
    // args[0] is the command itself, so parsing starts at 1.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "--" and words with a single dash fail this test and become operands.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            bool bKnown = false;
            for (const std::string& name : valued) {
                if (arg == name) {
                    if (i + 1 >= args.size()) {
                        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                        return false;
                    }
                    // The next argument is taken whatever it looks like, so "--out --name" gives
                    // --out the value "--name". arg stays bound to the option although i moves on,
                    // which keeps the remaining comparisons right.
                    options.values[name].push_back(args[++i]);
                    bKnown = true;
                }
            }
            for (const std::string& name : flagNames) {
                if (arg == name) {
                    options.flags.push_back(name);
                    bKnown = true;
                }
            }
            if (!bKnown) {
                std::fprintf(stderr, "unknown option %s\n", arg.c_str());
                return false;
            }
            continue;
        }
        options.operands.push_back(arg);
    }
    return true;
}

bool Require(const Options& options, const char* lpName) {
    if (options.Has(lpName)) return true;
    std::fprintf(stderr, "%s is required\n%s", lpName, kUsage);
    return false;
}

// The package name the updater records, refused with its reason when the
// tool would not sign for it.
bool PackageNameAccepted(const std::string& name) {
    // JudgePackage asks the same function, so a name accepted here is not refused there for its
    // form.
    const std::string problem = PackageNameProblem(name);
    if (problem.empty()) return true;
    std::fprintf(stderr, "refused: %s\n", problem.c_str());
    return false;
}

bool ReadKeyFile(const std::string& path, std::string& privateKey) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        std::fprintf(stderr, "%s: cannot read the key file\n", path.c_str());
        return false;
    }
    if (!ParsePrivateKeyFile(text, privateKey)) {
        std::fprintf(stderr, "%s: not a key file (64 hexadecimal digits)\n", path.c_str());
        return false;
    }
    return true;
}

bool ReadFolderFiles(const std::string& folder, std::vector<PackFile>& files) {
    std::vector<std::string> names;
    std::string error;
    if (!IsFolder(folder) || !ListFilesBelow(folder, names, error)) {
        std::fprintf(stderr, "%s: cannot list the folder %s\n", folder.c_str(), error.c_str());
        return false;
    }
    files.clear();
    for (const std::string& name : names) {
        PackFile file;
        file.name = name;
        // Files are held whole in memory, so the folder has to fit there. One unreadable file
        // fails the whole folder, since a package made without it would lack that file unnoticed.
        if (!ReadWholeFile(JoinPath(folder, name), file.bytes)) {
            std::fprintf(stderr, "%s: cannot read it\n", JoinPath(folder, name).c_str());
            return false;
        }
        files.push_back(std::move(file));
    }
    return true;
}

bool ParseSeconds(const std::string& text, int64_t& nSeconds) {
    if (text.empty()) return false;
    char* lpEnd = nullptr;
    // strtoll stops at the first character that is no part of the number, so "12x" leaves lpEnd at
    // "x" and is rejected, as is a text without digits. A number too large for long long comes
    // back as the greatest one and is accepted; DosStampOf clamps it.
    const long long n = std::strtoll(text.c_str(), &lpEnd, 10);
    if (*lpEnd != '\0' || n < 0) return false;
    nSeconds = n;
    return true;
}

// Writes name_<md5>.zip into outDir; prints its path.
bool WritePackage(const std::string& outDir, const std::string& name, const std::string& bytes,
                  std::string& fileName) {
    // The MD5 is taken over the final bytes, signature included, so signing has to come first; a
    // later change to the bytes would no longer match the name.
    fileName = name + "_" + Md5HexOf(bytes) + ".zip";
    const std::string path = JoinPath(outDir, fileName);
    if (!MakeFolders(outDir) || !WriteWholeFile(path, bytes)) {
        std::fprintf(stderr, "%s: cannot write it\n", path.c_str());
        return false;
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    return true;
}

void PrintVerdict(const PackageVerdict& verdict) {
    for (const std::string& line : verdict.lines) std::printf("  %s\n", line.c_str());
}

int Keygen(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, {"--out"}, {}, options) || !Require(options, "--out")) return kExitUsage;
    std::string privateKey;
    if (!NewPrivateKey(privateKey)) {
        std::fprintf(stderr, "no random bytes to make a key from\n");
        return kExitRefused;
    }
    std::string error;
    // The key is saved before anything is printed, so no public key is shown for a private key
    // that could not be stored.
    if (!WriteOwnerOnlyFile(options.Get("--out"), PrivateKeyFileText(privateKey), error)) {
        std::fprintf(stderr, "%s: %s\n", options.Get("--out").c_str(), error.c_str());
        return kExitRefused;
    }
    const std::string publicKey = PublicKeyOf(privateKey);
    std::printf("private key: %s (readable by its owner alone; keep it off the build's sources)\n",
                options.Get("--out").c_str());
    std::printf("public key: %s\n", LowerHex(publicKey).c_str());
    std::printf("key id: %s\n", KeyIdOf(publicKey).c_str());
    std::printf("for the updater's build: -DAUTOUPDATE_PACKAGE_KEYS=%s\n", LowerHex(publicKey).c_str());
    return kExitOk;
}

// The entries' time: --mtime, else SOURCE_DATE_EPOCH, else the default
// nTime holds; false (said on stderr) when the text given is no time.
bool PackTime(const Options& options, int64_t& nTime) {
    const char* lpEpoch = std::getenv("SOURCE_DATE_EPOCH");
    // --mtime wins over SOURCE_DATE_EPOCH. An empty text from either counts as no time and leaves
    // nTime as the caller set it, so an empty --mtime gives the default and does not fall back to
    // the environment.
    const std::string timeText = options.Has("--mtime") ? options.Get("--mtime") : (lpEpoch ? lpEpoch : "");
    if (!timeText.empty() && !ParseSeconds(timeText, nTime)) {
        std::fprintf(stderr, "the time must be whole seconds since 1970-01-01 UTC, not %s\n", timeText.c_str());
        return false;
    }
    return true;
}

// Says what the updater's own scan found in a package; true when the updater
// would install it as it stands (notes are said, and do not refuse it).
bool ScanPassed(const PackageScan& scan) {
    for (const ScanFinding& finding : scan.refusals) {
        // The joined string is a temporary that lives until the fprintf call is complete, so its
        // c_str() is still valid while printing.
        std::fprintf(stderr, "refused: %s%s\n", finding.entry.empty() ? "" : (finding.entry + ": ").c_str(),
                     finding.rule.c_str());
    }
    // The package would install with these, but with entries skipped, replaced or placed by the
    // user's code page, so the publisher is stopped for them as for refusals.
    for (const ScanFinding& finding : scan.drops) {
        std::fprintf(stderr, "refused: %s: %s\n", finding.entry.c_str(), finding.rule.c_str());
    }
    // The message says that no package was written, so this function has to run before
    // WritePackage.
    if (!scan.refusals.empty() || !scan.drops.empty()) {
        std::fprintf(stderr, "no package written: the updater would not install it as it stands\n");
        return false;
    }
    for (const ScanFinding& finding : scan.notes) std::printf("note: %s: %s\n", finding.entry.c_str(), finding.rule.c_str());
    return true;
}

int Pack(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, {"--name", "--new", "--old", "--key", "--out-dir", "--mtime"}, {"--unsigned"},
                      options) ||
        !Require(options, "--name") || !Require(options, "--new")) {
        return kExitUsage;
    }
    const bool bSigned = !options.Flag("--unsigned");
    // Signing is the default: leaving out --key is an error unless --unsigned says that it is
    // meant.
    if (bSigned && !Require(options, "--key")) return kExitUsage;
    const std::string name = options.Get("--name");
    // The name, the key and the time are checked before the folders are read, so a wrong argument
    // fails without that work.
    if (!PackageNameAccepted(name)) return kExitRefused;
    std::string privateKey;
    if (bSigned && !ReadKeyFile(options.Get("--key"), privateKey)) return kExitRefused;
    int64_t nTime = kDefaultPackTime;
    if (!PackTime(options, nTime)) return kExitUsage;

    const NameFold& fold = PublishNameFold();
    std::vector<PackFile> newFiles;
    std::vector<PackFile> oldFiles;
    if (!ReadFolderFiles(options.Get("--new"), newFiles)) return kExitRefused;
    // Without --old, oldFiles stays empty: ChangedFiles then keeps all the new files, and
    // FilesLeftBehind has nothing to name.
    if (options.Has("--old") && !ReadFolderFiles(options.Get("--old"), oldFiles)) return kExitRefused;
    const std::vector<PackFile> files = ChangedFiles(newFiles, oldFiles, fold);
    // Two folders with the same contents end here with exit code 1, so a script can tell that no
    // package was made.
    if (files.empty()) {
        std::fprintf(stderr, "refused: no file is new or changed\n");
        return kExitRefused;
    }
    std::string error;
    std::string archive = BuildArchive(files, DosStampOf(nTime), error);
    if (archive.empty()) {
        std::fprintf(stderr, "cannot write the archive: %s\n", error.c_str());
        return kExitRefused;
    }
    // With --unsigned the package stays this copy of the bare archive; otherwise SignArchive puts
    // the signed bytes in its place.
    std::string package = archive;
    if (bSigned && !SignArchive(archive, name, privateKey, package, error)) {
        std::fprintf(stderr, "cannot sign the archive: %s\n", error.c_str());
        return kExitRefused;
    }

    // The package as the updater will read it, with the updater's rules.
    if (!ScanPassed(ScanPackage(package, fold, BuildPackageScanLimits()))) return kExitRefused;
    std::printf("%zu files new or changed of %zu in %s\n", files.size(), newFiles.size(), options.Get("--new").c_str());
    for (const PackFile& file : files) std::printf("  %s\n", file.name.c_str());

    std::string fileName;
    if (!WritePackage(options.Has("--out-dir") ? options.Get("--out-dir") : ".", name, package, fileName)) {
        return kExitRefused;
    }
    if (bSigned) {
        const std::string publicKey = PublicKeyOf(privateKey);
        std::printf("signed for \"%s\" by key %s\n", name.c_str(), KeyIdOf(publicKey).c_str());
        // The written file judged whole, as verify would judge it.
        const PackageVerdict verdict =
            JudgePackage(fileName, package, true, {publicKey}, fold, BuildPackageScanLimits());
        // Judged under the name it was written with, so the name, its MD5 and the signature are
        // tested along with the contents. The file is already on disk by now, and a failure is
        // reported without removing it.
        if (!verdict.bInstalls) {
            PrintVerdict(verdict);
            std::fprintf(stderr, "the package written does not pass its own check\n");
            return kExitRefused;
        }
    }
    // Information for the publisher; files left behind do not change the exit code.
    const std::vector<std::string> left = FilesLeftBehind(newFiles, oldFiles, fold);
    if (!left.empty()) {
        std::printf("files of the old folder the package cannot remove (a package only adds and replaces):\n");
        for (const std::string& file : left) std::printf("  %s\n", file.c_str());
    }
    return kExitOk;
}

// Signs an existing archive without rebuilding or scanning it; its contents are judged when verify
// is run on the result.
int Sign(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, {"--name", "--key", "--out-dir"}, {}, options) || !Require(options, "--name") ||
        !Require(options, "--key")) {
        return kExitUsage;
    }
    if (options.operands.size() != 1) {
        std::fprintf(stderr, "sign takes one archive\n%s", kUsage);
        return kExitUsage;
    }
    const std::string name = options.Get("--name");
    if (!PackageNameAccepted(name)) return kExitRefused;
    std::string privateKey;
    if (!ReadKeyFile(options.Get("--key"), privateKey)) return kExitRefused;
    std::string archive;
    if (!ReadWholeFile(options.operands[0], archive)) {
        std::fprintf(stderr, "%s: cannot read it\n", options.operands[0].c_str());
        return kExitRefused;
    }
    std::string package;
    std::string error;
    // An archive that already carries a signature can be signed again: its comment is cut off
    // first, so the new signature covers the same bytes as the old one did.
    if (!SignArchive(archive, name, privateKey, package, error)) {
        std::fprintf(stderr, "%s: %s\n", options.operands[0].c_str(), error.c_str());
        return kExitRefused;
    }
    std::string fileName;
    // The output is named from --name and the MD5 of the signed bytes, and goes to the current
    // folder by default; the operand's own file name plays no part.
    if (!WritePackage(options.Has("--out-dir") ? options.Get("--out-dir") : ".", name, package, fileName)) {
        return kExitRefused;
    }
    std::printf("signed for \"%s\" by key %s\n", name.c_str(), KeyIdOf(PublicKeyOf(privateKey)).c_str());
    return kExitOk;
}

int Verify(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, {"--keys"}, {}, options)) return kExitUsage;
    if (options.operands.empty()) {
        std::fprintf(stderr, "verify takes one or more package files\n%s", kUsage);
        return kExitUsage;
    }
    std::vector<std::string> keys;
    // --keys may be repeated, and each value may hold several keys; all of them go into one list.
    // Has must come first, because operator[] would add an empty "--keys" entry and make the later
    // Has answer true.
    if (options.Has("--keys")) {
        for (const std::string& list : options.values["--keys"]) {
            std::vector<std::string> some;
            std::string error;
            if (!ParsePublicKeyList(list, some, error)) {
                std::fprintf(stderr, "--keys: %s\n", error.c_str());
                return kExitUsage;
            }
            keys.insert(keys.end(), some.begin(), some.end());
        }
    }
    bool bAll = true;
    for (const std::string& path : options.operands) {
        std::string bytes;
        if (!ReadWholeFile(path, bytes)) {
            std::printf("%s: cannot read it\n", path.c_str());
            // An unreadable file fails the run but does not stop it, so the remaining packages are
            // still judged.
            bAll = false;
            continue;
        }
        // The folders are cut off the path, because the package name and the digest are read from
        // the file name. Has is passed, not whether keys is empty, so an empty list still asks for
        // a signature check.
        const PackageVerdict verdict = JudgePackage(FileNameOf(path), bytes, options.Has("--keys"), keys,
                                                    PublishNameFold(), BuildPackageScanLimits());
        std::printf("%s: %s\n", path.c_str(),
                    verdict.bInstalls ? "the updater installs it" : "the updater does not install it as it stands");
        PrintVerdict(verdict);
        // Joined with the earlier results, so one bad package decides the exit code whatever
        // follows it.
        bAll = bAll && verdict.bInstalls;
    }
    return bAll ? kExitOk : kExitRefused;
}

bool CredentialArgument(const Options& options, const char* lpText, const char* lpFile, std::string& value) {
    // Equal answers mean that both options were given or neither was, and either way there is no
    // single source to read.
    if (options.Has(lpText) == options.Has(lpFile)) {
        std::fprintf(stderr, "give one of %s and %s\n%s", lpText, lpFile, kUsage);
        return false;
    }
    // Text from the command line is taken as it stands. Trailing line breaks are removed from a
    // file's text alone, and spaces at its end stay.
    if (options.Has(lpText)) {
        value = options.Get(lpText);
        return true;
    }
    if (!ReadWholeFile(options.Get(lpFile), value)) {
        std::fprintf(stderr, "%s: cannot read it\n", options.Get(lpFile).c_str());
        return false;
    }
    // A file written by an editor ends in a line break, which is no part of it.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return true;
}

int Credentials(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, {"--app-key", "--app-key-file", "--sign-secret", "--sign-secret-file", "--aes-key", "--out"},
                      {}, options) ||
        !Require(options, "--out")) {
        return kExitUsage;
    }
    std::string appKey;
    std::string secret;
    // A missing, doubled or unreadable argument ends with the usage code, while a value that
    // CredentialProblem rejects below ends with exit code 1.
    if (!CredentialArgument(options, "--app-key", "--app-key-file", appKey) ||
        !CredentialArgument(options, "--sign-secret", "--sign-secret-file", secret)) {
        return kExitUsage;
    }
    // The pairs hold references, so neither value is copied; the text beside each one lets the
    // message say which of the two was refused.
    for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"the application key", appKey},
                                      std::pair<const char*, const std::string&>{"the signing secret", secret}}) {
        const std::string problem = CredentialProblem(value);
        if (!problem.empty()) {
            std::fprintf(stderr, "refused: %s: %s\n", what, problem.c_str());
            return kExitRefused;
        }
    }
    std::string key;
    // 32 hexadecimal digits make 16 bytes. CredentialsIniText gets a pointer without a length, so
    // both ways of filling key have to leave 16 bytes in it.
    if (options.Has("--aes-key")) {
        if (!ParseHexBytes(options.Get("--aes-key"), 16, key)) {
            std::fprintf(stderr, "--aes-key takes 32 hexadecimal digits\n");
            return kExitUsage;
        }
    } else if (!RandomBytes(16, key)) {
        std::fprintf(stderr, "no random bytes to make a key from\n");
        return kExitRefused;
    }
    const std::string text = CredentialsIniText(appKey, secret, reinterpret_cast<const unsigned char*>(key.data()));
    if (!WriteWholeFile(options.Get("--out"), text)) {
        std::fprintf(stderr, "%s: cannot write it\n", options.Get("--out").c_str());
        return kExitRefused;
    }
    // Says whether the AES key was given or made here, without printing the key itself.
    std::printf("wrote %s: the application key and the signing secret under %s AES key\n",
                options.Get("--out").c_str(), options.Has("--aes-key") ? "the given" : "a new random");
    return kExitOk;
}

}  // namespace

// args must start with the command, so the program name has to be taken off by the caller. The
// list is passed on whole, which is why ParseOptions skips its first element.
int RunPublishCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "keygen") return Keygen(args);
    if (command == "pack") return Pack(args);
    if (command == "sign") return Sign(args);
    if (command == "verify") return Verify(args);
    if (command == "credentials") return Credentials(args);
    std::fprintf(stderr, "unknown command %s\n%s", command.c_str(), kUsage);
    return kExitUsage;
}
