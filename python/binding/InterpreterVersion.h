#pragma once

#include <string>
#include <string_view>

// The import refusal for an interpreter of another minor version than the one the module was
// compiled for, or an empty text when the interpreter fits. The version text must begin with
// `compiledFor` and must not go on with a digit there: for "3.11", "3.11.2" fits while "3.110"
// and "3.12.1" are refused.
std::string InterpreterVersionRefusal(std::string_view compiledFor,
                                      std::string_view interpreterVersion);
