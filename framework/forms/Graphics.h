#pragma once
// Fonts, brushes, pens and the canvas that draws with them, over a QPainter.
// Sizes are device pixels: a painter handed to a canvas is scaled so that one unit is one device pixel.
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <array>
#include <optional>

#include "Types.h"

class QPainter;
class QPalette;

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
using enum TFontStyle;

constexpr int DEFAULT_CHARSET = 1;

class TReader;
class QJsonValue;

class TFont
{
public:
    QString Name = QStringLiteral("MS Sans Serif");
    int Height = -11;  // negative: character height in pixels
    TColor Color = clWindowText;
    int Charset = DEFAULT_CHARSET;
    TFontStyles Style;

    bool operator==(const TFont &) const = default;
    // The Qt font for this one, sized in device pixels.
    QFont ToQFont() const;
    // Reads {"Name": ..., "Height": ..., "Color": ..., "Charset": ..., "Style": [...]}.
    void Read(const QJsonValue &value, const QString &property);
};

class TBrush
{
public:
    TColor Color = clWhite;
};

class TPen
{
public:
    TColor Color = clBlack;
};

// Turns a TColor, explicit or system, into a QColor of the application's palette.
QColor ColorToQColor(TColor color);

// A drawing the canvas holds back because what comes next may cover it: it is carried out before
// anything else is drawn, unless it is cancelled first.
class TDeferredDrawing
{
public:
    virtual ~TDeferredDrawing() = default;
    virtual void Draw() = 0;
};

class TCanvas
{
    TFont font_;
    TBrush brush_;
    TPen pen_;

public:
    TCanvas() = default;
    TCanvas(const TCanvas &) = delete;
    TCanvas &operator=(const TCanvas &) = delete;

    TFont *const Font = &font_;
    TBrush *const Brush = &brush_;
    TPen *const Pen = &pen_;

    // The canvas draws only between Begin and End; painter must outlive the drawing.
    void Begin(QPainter *painter) { painter_ = painter; }
    void End()
    {
        FlushDeferred();
        painter_ = nullptr;
    }

    // At most one drawing is held back at a time; Defer(nullptr) cancels it.
    void Defer(TDeferredDrawing *drawing) { deferred_ = drawing; }
    TDeferredDrawing *Deferred() const { return deferred_; }
    void FlushDeferred()
    {
        if (TDeferredDrawing *d = deferred_) {
            deferred_ = nullptr;
            d->Draw();
        }
    }
    bool Drawing() const { return painter_ != nullptr; }
    // Drawing straight on the painter comes after what the canvas holds back.
    QPainter *Painter()
    {
        FlushDeferred();
        return painter_;
    }

    void FillRect(const TRect &rect);
    // Fills rect with the brush and writes text at (x, y), its top-left corner, clipped to rect.
    void TextRect(const TRect &rect, int x, int y, const QString &text);
    void DrawFocusRect(const TRect &rect);
    void Line(int x1, int y1, int x2, int y2);
    int TextWidth(const QString &text) const;
    // Whether text fits width, decided without laying it out when the widths of its characters
    // alone say so (Latin-1 text; kerning only narrows it).
    bool TextFits(const QString &text, int width) const;
    int TextHeight(const QString &text) const;

private:
    QPainter *painter_ = nullptr;
    TDeferredDrawing *deferred_ = nullptr;
    // The Qt font of the last Font used and its metrics, rebuilt only when Font changes in more than its
    // colour: no font lookup per cell.
    mutable TFont cachedFont_;
    mutable QFont cachedQFont_;
    mutable std::optional<QFontMetrics> cachedMetrics_;
    mutable std::array<int, 256> latin1Advances_{};  // of the cached font; 0: not asked yet
    const QFont &qfont() const;
    const QFontMetrics &metrics() const;
};

// Rounds a*b/c half away from zero, as positions and font sizes are scaled.
int MulDiv(int a, int b, int c);
