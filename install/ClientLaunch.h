// Starting the client with its launch ticket (CUpdateContext::LaunchClient),
// and the plain pieces the ticket is made of.
#pragma once

#include <string>

// The host part of a service origin: the "https://" or "http://" prefix goes,
// and so does everything from the last "/" on ("https://h:1/" gives "h:1").
std::string HostOfUrl(const std::string& url);

// The plain launch ticket: the four fields joined by "|", nothing escaped.
std::string BuildPlainTicket(const std::string& updaterDir, const std::string& editionId,
                             const std::string& serviceUrl, const std::string& portalUrl);
