// The quarantine properties that Gatekeeper checks when the saved program is first opened.
#import <CoreServices/CoreServices.h>
#import <Foundation/Foundation.h>

#include "service/files/download_mark.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace {

// Named by Gatekeeper: "… downloaded this file from <origin>".
NSString* const QUARANTINE_AGENT = @"Lumikon Downloader";

}  // namespace

void mark_as_downloaded(const ServiceEnvironment& env, const std::filesystem::path& file,
                        const std::string& origin) {
  @autoreleasepool {
    NSURL* url = [NSURL fileURLWithFileSystemRepresentation:file.c_str()
                                                isDirectory:NO
                                              relativeToURL:nil];
    // Merged into the properties the file may carry already, so that none the system set is
    // lost; autoreleased, so right with or without ARC.
    id existing = nil;
    if (url) [url getResourceValue:&existing forKey:NSURLQuarantinePropertiesKey error:nil];
    NSMutableDictionary* properties =
        [existing isKindOfClass:[NSDictionary class]]
            ? [NSMutableDictionary dictionaryWithDictionary:(NSDictionary*)existing]
            : [NSMutableDictionary dictionary];
    properties[(__bridge NSString*)kLSQuarantineAgentNameKey] = QUARANTINE_AGENT;
    // When it was downloaded, as Gatekeeper's prompt says.
    properties[(__bridge NSString*)kLSQuarantineTimeStampKey] = [NSDate date];
    properties[(__bridge NSString*)kLSQuarantineTypeKey] =
        (__bridge NSString*)kLSQuarantineTypeWebDownload;
    // Null when the text is not UTF-8; libcurl's origin always is.
    NSString* origin_text = [NSString stringWithUTF8String:origin.c_str()];
    if (NSURL* origin_url = origin_text ? [NSURL URLWithString:origin_text] : nil)
      properties[(__bridge NSString*)kLSQuarantineDataURLKey] = origin_url;
    NSError* error = nil;
    if (url && [url setResourceValue:properties forKey:NSURLQuarantinePropertiesKey error:&error])
      return;
    // A volume without quarantine support saves the file unmarked, as Safari would.
    log_event(env, std::string("download mark: quarantine: ") +
                       (error ? error.localizedDescription.UTF8String : "no file URL"));
  }
}

}  // namespace lumikon
