// The reference for the index build: lists one folder and, for each file in
// it, opens it, reads its first 16,456 bytes and closes it. Plain C calls,
// no Qt, so that the process starts as fast as a process can.
//
//   read_heads FOLDER      prints the number of files read
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_heads FOLDER\n");
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (!dir)
        return 1;
    static char buffer[16456];
    std::string path = std::string(argv[1]) + '/';
    const size_t base = path.size();
    long files = 0;
    long long sum = 0;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        path.resize(base);
        path += e->d_name;
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        if (n > 0)
            sum += static_cast<unsigned char>(buffer[0]);
        ++files;
    }
    closedir(dir);
    std::printf("%ld %lld\n", files, sum);
    return 0;
}
