/*
 * Turns operating system error numbers into messages for the user and joins them to the path
 * concerned. Both SysError forms end in the same text: an error_code whose value is an errno is
 * passed to the errno form, which asks SysText.
 */
#include "raru/sys_error.h"

#include <cerrno>
#include <cstring>

namespace raru {

std::string SysText(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "нет места на диске";
    case EACCES:
    case EPERM:
      return "нет прав доступа";
    case EROFS:
      return "файловая система доступна только для чтения";
    case ENAMETOOLONG:
      return "слишком длинное имя файла";
    case ENOENT:
      return "нет такого файла или папки";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case EIO:
      return "ошибка ввода-вывода";
    case EEXIST:
      return "файл уже существует";
    case ENOTDIR:
      return "часть пути не является папкой";
    case EISDIR:
      return "это папка, а не файл";
    default:
      // The returned std::string copies the text at once, since a later strerror call may
      // overwrite its buffer.
      return std::strerror(err);
  }
}

Error SysError(const std::string& path, int err) { return Error(path + ": " + SysText(err)); }

Error SysError(const std::string& path, const std::error_code& ec) {
  // The value may be read as an errno only in these two categories; another category numbers its
  // errors in its own way.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return SysError(path, ec.value());
  }
  return Error(path + ": " + ec.message());
}

}  // namespace raru
