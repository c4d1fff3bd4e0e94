// Registers the skin archive that is linked into the program.
#pragma once

// Sets the ZIP-in-memory resource type and the program's folder as resource
// path, then hands the toolkit resource "ZIPRES"/104 with the password. False
// when the resource is missing, empty or not an archive: layouts are then read
// as plain files from the program's folder.
bool RegisterSkinArchive(const char* lpPassword);
