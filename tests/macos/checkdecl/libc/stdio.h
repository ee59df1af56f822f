// Check-only declarations: <stdio.h>, the part that libc++ and the JSON
// library use: EOF for character traits, the formatted conversions, and the
// streams of C that a JSON input may come from.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "check_libc.h"

CHECK_LIBC_BEGIN

typedef struct check_file FILE;
typedef long long fpos_t;

#define EOF (-1)
#define BUFSIZ 1024
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

int remove(const char* path);
int rename(const char* old, const char* renamed);
int printf(const char* format, ...);
int fprintf(FILE* stream, const char* format, ...);
int snprintf(char* s, size_t n, const char* format, ...);
int sprintf(char* s, const char* format, ...);
int vsnprintf(char* s, size_t n, const char* format, va_list arg);
int vfprintf(FILE* stream, const char* format, va_list arg);
int sscanf(const char* s, const char* format, ...);
int fgetc(FILE* stream);
int getc(FILE* stream);
int ungetc(int c, FILE* stream);
int fputc(int c, FILE* stream);
int fputs(const char* s, FILE* stream);
size_t fread(void* ptr, size_t size, size_t count, FILE* stream);
size_t fwrite(const void* ptr, size_t size, size_t count, FILE* stream);
int fflush(FILE* stream);
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* stream);
int fseek(FILE* stream, long offset, int whence);
long ftell(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);
void perror(const char* s);

CHECK_LIBC_END
