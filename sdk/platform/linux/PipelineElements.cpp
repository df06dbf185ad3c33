/*
 * Creates GStreamer elements from their factory names; for required elements, a failure logs which
 * package or vendor plugin set supplies the missing factory.
 */
#include "platform/linux/PipelineElements.h"

#include "core/KxLogger.h"

GstElement* MakePipelineElement(const PipelineElement& element, const char* name) {
    return gst_element_factory_make(element.factory, name);
}

GstElement* MakeRequiredElement(const PipelineElement& element, const char* name,
                                const char* caller, int line) {
    GstElement* made = MakePipelineElement(element, name);
    if (made == nullptr) {
        // A null package marks an element with no Debian package, so the message points to the
        // vendor plugins instead.
        if (element.package != nullptr) {
            KxLogger::error(
                "[{}][{}] GStreamer element \"{}\" cannot be made; the Debian package {} "
                "installs it",
                caller, line, element.factory, element.package);
        } else {
            KxLogger::error(
                "[{}][{}] GStreamer element \"{}\" cannot be made; it comes with the board "
                "vendor's GStreamer plugins",
                caller, line, element.factory);
        }
    }
    return made;
}
