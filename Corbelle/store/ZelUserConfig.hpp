// Typed settings kept as text in the user defaults. The set of keys is closed (the
// nested UserConfig names each one); a key never written reads as the text "0".
//
// Text forms (locale-free, so a value reads back the same under every locale):
//   integer  decimal digits, "-" in front of a negative value
//   double   printf "%g" with 15 significant digits; float the same with 6. When the
//            text holds no ".", "e" or "n", ".0" is appended: 3 -> "3.0", 1e20 ->
//            "1e+20", infinities "inf"/"-inf", not-a-number "nan"
//   bool     "true" / "false"
// Reading:
//   integer  leading white space, optional sign, decimal digits up to the first other
//            character; 0 without digits; beyond 64 bits the largest/smallest value
//   floating leading white space, then the longest decimal number (sign, digits, point,
//            exponent); 0 without one (so "inf" and "nan" read as 0); beyond the
//            type's range an infinity, below it zero
//   bool     leading white space, optional sign, any zeros; then true when the next
//            character is Y, y, T, t or 1-9
//
// Threads: any thread may call any operation; the user defaults serialise themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace corbelle {

class ZelUserConfig {
public:
    // The closed set of settings; the raw value is the key in the user defaults.
    class UserConfig {
    public:
        enum class Case : std::uint8_t { UserConfig_Install };
        static const UserConfig UserConfig_Install;

        constexpr UserConfig(Case c) : case_(c) {}
        // The case whose key text is exactly `raw`; nothing for any other text.
        static std::optional<UserConfig> fromRawValue(std::string_view raw);
        std::string rawValue() const;
        // The text a setting reads as before it was ever written: "0".
        std::string defaultValue() const;
        Case value() const { return case_; }

        constexpr bool operator==(const UserConfig&) const = default;

    private:
        Case case_;
    };

    // The shared instance on the standard user defaults; made on the first call.
    static ZelUserConfig& shareInstance();

    // On the standard user defaults.
    ZelUserConfig();
    // On the given defaults (which must outlive this object).
    explicit ZelUserConfig(platform::UserDefaults& defaults);
    virtual ~ZelUserConfig() = default;

    // The stored text, or "0" when the key holds no text.
    virtual std::string findString(UserConfig key);
    virtual void setString(UserConfig key, const std::string& value);

    // The typed operations read through findString and write through setString.
    virtual std::int64_t findInt(UserConfig key);
    virtual void setInt(UserConfig key, std::int64_t value);
    virtual double findDouble(UserConfig key);
    virtual void setDouble(UserConfig key, double value);
    virtual float findFloat(UserConfig key);
    virtual void setFloat(UserConfig key, float value);
    virtual bool findBool(UserConfig key);
    virtual void setBool(UserConfig key, bool value);

    // The conversions, on their own (see the top of this file).
    static std::string textOfInt(std::int64_t value);
    static std::string textOfDouble(double value);
    static std::string textOfFloat(float value);
    static std::int64_t intOfText(std::string_view text);
    static double doubleOfText(std::string_view text);
    static float floatOfText(std::string_view text);
    static bool boolOfText(std::string_view text);

private:
    platform::UserDefaults& defaults_;
};

inline constexpr ZelUserConfig::UserConfig ZelUserConfig::UserConfig::UserConfig_Install{
    ZelUserConfig::UserConfig::Case::UserConfig_Install};

} // namespace corbelle

template <>
struct std::hash<corbelle::ZelUserConfig::UserConfig> {
    std::size_t operator()(const corbelle::ZelUserConfig::UserConfig& c) const noexcept {
        return std::hash<int>()(static_cast<int>(c.value()));
    }
};
