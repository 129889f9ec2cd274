// CLI11, without the validator objects it defines in every file.
//
// CLI11 2.1 defines its ready-made validators (ExistingFile, Number,
// PositiveNumber ...) as const objects at namespace scope, so every file
// that includes it builds and later destroys its own copies, each with
// strings and std::functions: dozens of files of orvik do it before main.
// orvik uses none of them. Here each such definition reads as the
// declaration of a function that is never defined: no object is built, and
// code that names one of them fails to compile.
//
// Include this header, not <CLI/CLI.hpp>.
#ifndef CORVANE_CLI_CLI11_H_
#define CORVANE_CLI_CLI11_H_

// What CLI.hpp includes before Validators.hpp, and what that includes,
// comes first, so that the names below change nothing else.
#include <CLI/Version.hpp>
#include <CLI/Macros.hpp>
#include <CLI/StringTools.hpp>
#include <CLI/Error.hpp>
#include <CLI/TypeTools.hpp>
#include <CLI/Split.hpp>
#include <CLI/ConfigFwd.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define ExistingFile CorvaneUnusedExistingFile()
#define ExistingDirectory CorvaneUnusedExistingDirectory()
#define ExistingPath CorvaneUnusedExistingPath()
#define NonexistentPath CorvaneUnusedNonexistentPath()
#define ValidIPV4 CorvaneUnusedValidIPV4()
#define Number(...) CorvaneUnusedNumber()
#define NonNegativeNumber(...) CorvaneUnusedNonNegativeNumber()
#define PositiveNumber(...) CorvaneUnusedPositiveNumber()
#include <CLI/Validators.hpp>
#undef ExistingFile
#undef ExistingDirectory
#undef ExistingPath
#undef NonexistentPath
#undef ValidIPV4
#undef Number
#undef NonNegativeNumber
#undef PositiveNumber

#include <CLI/CLI.hpp>

#endif  // CORVANE_CLI_CLI11_H_
