#pragma once
// Colours as the settings write them: an identifier ("clBlack", "clRed", ...) when the colour
// has one, else "$" and eight hexadecimal digits. Values are 0x00BBGGRR; the system colours
// (clBtnFace, clWindow, ...) have the high byte 0xFF.
#include <cstdint>
#include <string>

std::string ColourToText(uint32_t colour);
// An identifier (case-blind) or "$" / "0x" hexadecimal or decimal; false for anything else.
bool TextToColour(const std::string& text, uint32_t& colour);
// RGB of a colour for drawing: system colours map to their usual look.
uint32_t ColourToRgb(uint32_t colour);
// The caption colour on a panel of this colour: the RGB value with every bit flipped.
uint32_t InverseColour(uint32_t colour);

inline constexpr uint32_t ColourBlue = 0xFF0000;
