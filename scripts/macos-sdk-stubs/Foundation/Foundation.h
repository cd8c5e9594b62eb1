// Stand-in for the parts of Foundation that the setup app uses; see
// ../README.md. Written from Apple's Foundation reference.
#pragma once

#include <objc/NSObject.h>
#include <objc/objc.h>
#include <stddef.h>
#include <stdint.h>

#define TARN_MACOS(version) __attribute__((availability(macos, introduced = version)))
#define TARN_MACOS_DEPRECATED(from, to) __attribute__((availability(macos, introduced = from, deprecated = to)))

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;
typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

@class NSString, NSData, NSURL, NSDictionary, NSError;

@interface NSString : NSObject
+ (instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
+ (instancetype)stringWithFormat:(NSString*)format, ... __attribute__((format(__NSString__, 1, 2)));
- (instancetype)initWithBytes:(const void*)bytes length:(NSUInteger)len encoding:(NSStringEncoding)encoding;
- (NSData*)dataUsingEncoding:(NSStringEncoding)encoding;
- (NSString*)stringByAppendingString:(NSString*)aString;
@property(readonly) const char* UTF8String;
@property(readonly) NSUInteger length;
@end

// The class of @"..." literals.
@interface NSConstantString : NSString
@end

@interface NSNumber : NSObject
+ (NSNumber*)numberWithInt:(int)value;
+ (NSNumber*)numberWithLong:(long)value;
+ (NSNumber*)numberWithBool:(BOOL)value;
@end

@interface NSData : NSObject
+ (instancetype)dataWithBytes:(const void*)bytes length:(NSUInteger)length;
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
@end

@interface NSDictionary<KeyType, ObjectType> : NSObject
+ (instancetype)dictionaryWithObjects:(const id[])objects forKeys:(const id[])keys count:(NSUInteger)cnt;
- (ObjectType)objectForKey:(KeyType)aKey;
@property(readonly) NSUInteger count;
@end

@interface NSURL : NSObject
+ (instancetype)URLWithString:(NSString*)URLString;
@property(readonly, copy) NSString* absoluteString;
@property(readonly, copy) NSString* host;
@property(readonly, copy) NSString* path;
@end

@interface NSURLRequest : NSObject
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(readonly, copy) NSURL* URL;
@end

@interface NSURLResponse : NSObject
@property(readonly, copy) NSURL* URL;
@end

@interface NSHTTPURLResponse : NSURLResponse
- (instancetype)initWithURL:(NSURL*)url
                 statusCode:(NSInteger)statusCode
                HTTPVersion:(NSString*)HTTPVersion
               headerFields:(NSDictionary<NSString*, NSString*>*)headerFields;
@property(readonly) NSInteger statusCode;
@end

typedef NSString* NSErrorDomain;
extern NSErrorDomain const NSURLErrorDomain;
enum : NSInteger { NSURLErrorFileDoesNotExist = -1100 };

@interface NSError : NSObject
+ (instancetype)errorWithDomain:(NSErrorDomain)domain code:(NSInteger)code userInfo:(NSDictionary<NSString*, id>*)dict;
@property(readonly) NSInteger code;
@end

@interface NSNotification : NSObject
@property(readonly, copy) NSString* name;
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly, copy) NSString* processName;
@end

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
@property(readonly, copy) NSString* bundlePath;
@end

@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block TARN_MACOS(10.12);
- (void)invalidate;
@end
