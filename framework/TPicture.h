#pragma once

#include "framework/TGraphic.h"

#include <QByteArray>
#include <QMetaType>

#include <functional>
#include <memory>
#include <string>

// A picture as a control holds it: a shared, never changed graphic, or none.
// Copies share the graphic, so copying a picture copies no pixels.
class TPicture {
public:
    using TGraphicLoader = std::function<std::shared_ptr<TGraphic>(const QByteArray& data)>;

    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // Loads by file extension through the registered formats ("bmp"; "jpeg"
    // and "jpg" as "JPEG Image File"); paths may be Qt resource paths
    // (":/window/logo.jpg"). Throws std::runtime_error on failure and then
    // keeps the picture it held.
    void LoadFromFile(const std::string& path);

    // Makes this picture share other's graphic.
    void Assign(const TPicture& other);

    // nullptr when the picture is empty.
    const TGraphic* Graphic() const { return m_graphic.get(); }
    void SetGraphic(std::shared_ptr<const TGraphic> graphic);

    int Width() const;
    int Height() const;

    // Runs after every change of the graphic; the control that owns the
    // picture sets it. It is not copied by Assign.
    void SetOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // Extensions compare without regard to ASCII case and without the dot.
    // The built-in formats are registered before the first picture is loaded.
    static void RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicLoader load);
    // The description of a registered extension, or an empty text.
    static std::string FileFormatDescription(const std::string& extension);

private:
    std::shared_ptr<const TGraphic> m_graphic;
    std::function<void()> m_onChange;
};

Q_DECLARE_METATYPE(TPicture*)
