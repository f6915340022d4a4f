#include "app/net/dav_failure.h"

#include "app/net/dav_exception.h"

namespace tivomer {

DavFailure davFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DavException& e) {
        const bool busy = e.code() && (*e.code() >= 500 || *e.code() == 429);
        return {busy ? DavFailure::Kind::busy : DavFailure::Kind::refused, e.message(), e.code()};
    } catch (const TransportError& e) {
        return {e.answered() ? DavFailure::Kind::badAnswer : DavFailure::Kind::offline, e.reason()};
    } catch (const std::exception& e) {
        return {DavFailure::Kind::other, QString::fromUtf8(e.what())};
    } catch (...) {
        return {};
    }
}

} // namespace tivomer
