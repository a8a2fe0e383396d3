// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Where piano files live: the user's data folder unless a path is given.
// The one use of Qt in the tuning library.
#pragma once

#include <filesystem>

// "<user data folder>/piano-tuning/pianos" (QStandardPaths'
// GenericDataLocation, e.g. ~/.local/share/piano-tuning/pianos). Not created.
std::filesystem::path defaultPianoFolder();

// `overridePath` when not empty, else defaultPianoFolder().
std::filesystem::path pianoFolder(const std::filesystem::path& overridePath);
