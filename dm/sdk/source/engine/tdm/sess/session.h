/*
 * Session initialisation, run and completion (placeholder until written).
 */
#pragma once
