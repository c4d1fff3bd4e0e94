// Starting the client with its launch ticket, and the plain pieces the
// ticket is made of.
#pragma once

#include <windows.h>

#include <string>

// The host part of a service origin: the "https://" or "http://" prefix goes,
// and so does everything from the last "/" on ("https://h:1/" gives "h:1").
std::string HostOfUrl(const std::string& url);

// The plain launch ticket: the four fields joined by "|", nothing escaped.
std::string BuildPlainTicket(const std::string& updaterDir, const std::string& editionId,
                             const std::string& serviceUrl, const std::string& portalUrl);

// The ticket's first field: the updater's folder in the ANSI code page, the
// bytes the client reads. Where the code page cannot spell the folder, its
// short (8.3) form when the volume gives one the code page spells (its short
// names are plain ASCII): that names the same folder. Otherwise Windows' own
// conversion, as earlier updaters sent it (each character it cannot spell
// becomes a best-fit look-alike or "?"), and the run log says so.
std::string TicketFolderField(const std::wstring& updaterDir);

// The client's command line: one space, then the encrypted launch ticket of
// the ticket folder field under the build's ticket key.
std::string LaunchCommandLine(const std::string& ticketFolder);

// Starts clientExe with the command line (hexadecimal text, plain ASCII) and
// does not wait for it; false with the Win32 error when the process could not
// be created.
bool StartClient(const std::wstring& clientExe, const std::string& commandLine, DWORD& dwError);
