#pragma once
// Small value types shared by every layer.
#include <QRect>
#include <QString>
#include <cstdint>
#include <initializer_list>

// A colour laid out as 0x00BBGGRR: red in the low byte. A high byte of 0xFF marks a system colour,
// whose low byte names the desktop role it stands for.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x00000000;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clRed = 0x000000FF;
constexpr TColor clGray = 0x00808080;
constexpr TColor clSilver = 0x00C0C0C0;

constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;

constexpr TColor RGBColor(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

// A set of enumeration values, e.g. TGridDrawState. Enumerations must have at most 32 members.
template <typename E>
class TSet
{
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E e : members) bits_ |= bit(e);
    }
    static constexpr TSet FromBits(std::uint32_t bits) { TSet s; s.bits_ = bits; return s; }

    constexpr bool Contains(E e) const { return bits_ & bit(e); }
    constexpr TSet &operator<<(E e) { bits_ |= bit(e); return *this; }
    constexpr TSet &operator>>(E e) { bits_ &= ~bit(e); return *this; }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet &) const = default;

private:
    static constexpr std::uint32_t bit(E e) { return std::uint32_t(1) << static_cast<int>(e); }
    std::uint32_t bits_ = 0;
};

// Text, and integers written in decimal with no leading zeros or spaces.
using String = QString;
inline String IntToStr(int value) { return QString::number(value); }

// Rectangles and points in device pixels. QRect's right and bottom are inclusive.
using TRect = QRect;
using TPoint = QPoint;

enum class TShiftStateMember { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateMember>;
using enum TShiftStateMember;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using enum TMouseButton;
