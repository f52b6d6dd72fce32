# A small image with kelvoran and its driver modules, built from the Debian package:
#   docker build -t kelvoran .
#   docker run --rm -v "$PWD/migrations:/migrations" -e KELVORAN_URL -e KELVORAN_DBPASSWORD \
#       kelvoran -migDir=/migrations up
# The first stage builds the .deb as scripts/package does; the second installs only it, so the
# image holds the runtime libraries its Depends name and nothing of the build.
FROM debian:bookworm AS build
WORKDIR /src
COPY . .
# scripts/package installs the build's Debian packages itself.
RUN scripts/package && cp build/kelvoran_*.deb /kelvoran.deb

FROM debian:bookworm-slim
COPY --from=build /kelvoran.deb /tmp/kelvoran.deb
RUN apt-get update \
    && apt-get install -y --no-install-recommends ca-certificates /tmp/kelvoran.deb \
    && rm -rf /var/lib/apt/lists/* /tmp/kelvoran.deb
# Migrations run as an unprivileged user; mount the migration directory and pass the settings
# as KELVORAN_ variables (the password too: never as an option, which `ps` shows).
RUN useradd --system --no-create-home kelvoran
USER kelvoran
WORKDIR /migrations
ENTRYPOINT ["kelvoran"]
CMD ["help"]
