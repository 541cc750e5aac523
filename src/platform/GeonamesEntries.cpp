// GLib before Qt: Qt's "signals" keyword macro breaks GIO's headers.
#include <geonames/geonames.h>

#include "platform/GeonamesEntries.hpp"

#include <memory>
#include <mutex>

#ifndef ORVALIS_GEONAMES_LOCALE_DIR
#define ORVALIS_GEONAMES_LOCALE_DIR "/usr/share/locale"
#endif

namespace orvalis {

namespace {

struct CityDeleter {
    void operator()(::GeonamesCity *city) const { geonames_city_free(city); }
};

}  // namespace

std::vector<GeonamesEntry> readGeonamesEntries()
{
    // The library loads its data on first use; nothing says that this is safe to race.
    static std::mutex libraryMutex;
    const std::lock_guard lock(libraryMutex);
    // (id, name, admin1 code, state, country code, country, time zone, population, latitude, longitude)
    const GVariantType *layout = G_VARIANT_TYPE("(sssssssudd)");
    const gint count = geonames_get_n_cities();
    std::vector<GeonamesEntry> cities;
    cities.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (gint index = 0; index < count; ++index) {
        std::unique_ptr<::GeonamesCity, CityDeleter> city(geonames_get_city(index));
        if (!city || !g_variant_is_of_type(city.get(), layout))
            continue;
        const gchar *id, *name, *admin1, *state, *countryCode, *country, *timezone;
        guint32 population;
        gdouble latitude, longitude;
        g_variant_get(city.get(), "(&s&s&s&s&s&s&sudd)", &id, &name, &admin1, &state, &countryCode, &country, &timezone,
                      &population, &latitude, &longitude);
        cities.push_back(GeonamesEntry{QByteArray(id), QString::fromUtf8(name), QByteArray(admin1),
                                       QString::fromUtf8(state), QByteArray(countryCode), QString::fromUtf8(country),
                                       population, latitude, longitude});
    }
    return cities;
}

QString geonamesCataloguePath(const QString &language)
{
    return QStringLiteral(ORVALIS_GEONAMES_LOCALE_DIR "/%1/LC_MESSAGES/geonames.mo").arg(language);
}

}  // namespace orvalis
