// Check-only declarations: the part of Foundation (and of the Objective-C
// runtime's basics) that the macOS backend uses. Pointers are non-null unless
// marked: nullable where the documentation says that nil may come or go.
#pragma once

#include <check_availability.h>
#include <objc/objc.h>
#include <stdint.h>

#pragma clang assume_nonnull begin

typedef long NSInteger MACOS_SINCE(10.5);
typedef unsigned long NSUInteger MACOS_SINCE(10.5);
typedef double NSTimeInterval MACOS_SINCE(10.0);

MACOS_SINCE(10.0)
@protocol NSObject
- (BOOL)isEqual:(nullable id)object MACOS_SINCE(10.0);
@end

MACOS_SINCE(10.0)
@interface NSObject <NSObject>
+ (instancetype)alloc MACOS_SINCE(10.0);
+ (instancetype)new MACOS_SINCE(10.0);
- (instancetype)init MACOS_SINCE(10.0);
@end

typedef struct {
  unsigned long state;
  id __unsafe_unretained _Nullable* _Nullable itemsPtr;
  unsigned long* _Nullable mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState MACOS_SINCE(10.5);

MACOS_SINCE(10.5)
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len MACOS_SINCE(10.5);
@end

typedef NSUInteger NSStringEncoding MACOS_SINCE(10.0);
enum { NSUTF8StringEncoding MACOS_SINCE(10.0) = 4 };

MACOS_SINCE(10.0)
@interface NSString : NSObject
// nil when the bytes are not text in that encoding.
- (nullable instancetype)initWithBytes:(const void*)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding MACOS_SINCE(10.0);
@property(nullable, readonly) const char* UTF8String MACOS_SINCE(10.0);
@end

MACOS_SINCE(10.0)
@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@end

MACOS_SINCE(10.0)
@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
+ (instancetype)arrayWithCapacity:(NSUInteger)numItems MACOS_SINCE(10.0);
- (void)addObject:(ObjectType)anObject MACOS_SINCE(10.0);
@end

MACOS_SINCE(10.0)
@interface NSSet<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count MACOS_SINCE(10.0);
@end

typedef NSString* NSErrorDomain MACOS_SINCE(10.0);

MACOS_SINCE(10.3)
@interface NSError : NSObject
@property(readonly, copy) NSErrorDomain domain MACOS_SINCE(10.3);
@property(readonly) NSInteger code MACOS_SINCE(10.3);
@property(readonly, copy) NSString* localizedDescription MACOS_SINCE(10.3);
@end

typedef NSString* NSExceptionName MACOS_SINCE(10.0);

MACOS_SINCE(10.0)
@interface NSException : NSObject
@property(readonly, copy) NSExceptionName name MACOS_SINCE(10.0);
@property(nullable, readonly, copy) NSString* reason MACOS_SINCE(10.0);
@end

MACOS_SINCE(10.4)
@interface NSLocale : NSObject
+ (instancetype)localeWithLocaleIdentifier:(NSString*)ident MACOS_SINCE(10.6);
@property(class, readonly, copy) NSLocale* currentLocale MACOS_SINCE(10.4);
@property(readonly, copy) NSString* localeIdentifier MACOS_SINCE(10.4);
@property(readonly, copy) NSString* languageCode MACOS_SINCE(10.12);
@end

typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion MACOS_SINCE(10.10);

MACOS_SINCE(10.0)
@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo MACOS_SINCE(10.0);
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.5)
@interface NSOperationQueue : NSObject
@property NSInteger maxConcurrentOperationCount MACOS_SINCE(10.5);
@property(nullable, copy) NSString* name MACOS_SINCE(10.6);
@end

typedef NSString* NSNotificationName MACOS_SINCE(10.0);

MACOS_SINCE(10.0)
@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name MACOS_SINCE(10.0);
@property(nullable, readonly, strong) id object MACOS_SINCE(10.0);
@end

MACOS_SINCE(10.0)
@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter MACOS_SINCE(10.0);
// nil for the name or the object hears every one; nil for the queue runs the
// block on the thread that posts.
- (id<NSObject>)addObserverForName:(nullable NSNotificationName)name
                            object:(nullable id)obj
                             queue:(nullable NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block MACOS_SINCE(10.6);
- (void)removeObserver:(id)observer MACOS_SINCE(10.0);
@end

#pragma clang assume_nonnull end
